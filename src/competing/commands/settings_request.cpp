/*
 * Sends a subscription's settings to the server and reports the outcome, for create and update
 * alike. SendSettings first resolves the settings value, which may name a file, and sends nothing
 * if that fails; then it compares the status with the caller's accepted list. On a refusal it
 * shows the status and, when RefusalReason finds one in the body, the reason.
 */
#include "competing/commands/settings_request.h"

#include <algorithm>

#include "cli/file_ref.h"
#include "cli/logger.h"
#include "web/client.h"
#include "web/json_text.h"

namespace vantry::competing {

std::optional<std::string> RefusalReason(const std::string& body) {
  if (body.empty()) return std::nullopt;
  auto parsed = ParseJson(body);
  // A body that is not a JSON object is no error of its own: SendSettings has already shown the
  // status, and the reason is simply left out.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto reason = parsed->find("reason");
  if (reason == parsed->end() || reason->is_null()) return std::nullopt;
  return FormatJsonValue(*reason);
}

int SendSettings(Ui& ui, const Config& config, const SettingsRequest& call) {
  const std::string url = config.ServerUrl + "/subscriptions/" + call.stream + "/" + call.group;
  FileReference settings = ResolveFileReference(call.settings);
  switch (settings.outcome) {
    case FileReference::Outcome::NotFound:
      ui.Error("[error] the file that contains the subscription config could not be found, please check that the "
               "supplied file path exists at " + settings.path);
      return 1;
    case FileReference::Outcome::ReadError:
      ui.Error("[error] error reading " + settings.path + ": " + settings.error);
      return 1;
    case FileReference::Outcome::Value:
      break;
  }

  HttpRequest request;
  request.method = call.method;
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  // Whether the resolved text is valid as settings is left to the server to judge.
  request.body = std::move(settings.value);
  auto response = Client(config).PerformRequest(std::move(request));
  if (!response.ok()) {
    ui.Error("[error] failed to issue " + call.verb + " competing consumers request. details: " + response.message());
    return 1;
  }
  if (std::find(call.accepted.begin(), call.accepted.end(), response->statusCode) != call.accepted.end()) {
    LogLine("[info] " + call.verb + " competing consumers request issued successfully");
    return 0;
  }
  ui.Error("[error] " + call.verb + " competing consumers request failed. HTTP Status: " + response->status);
  if (auto reason = RefusalReason(response->body)) ui.Error("[error] Reason: " + *reason);
  return 1;
}

}  // namespace vantry::competing
