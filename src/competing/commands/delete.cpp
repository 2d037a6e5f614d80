/*
 * Deletes one subscription group of a stream with a DELETE request to /subscriptions/STREAM/GROUP
 * on the configured server. Run goes through option parsing, the check of both names, the request
 * and the status in turn, and returns 1 at the first step that fails, 0 on success.
 */
#include "competing/commands/delete.h"

#include "cli/required_options.h"
#include "cli/logger.h"
#include "web/client.h"

namespace vantry::competing {

std::string Delete::Help() {
  return R"(Usage: delete [options]
	Delete an existing subscription
Options:
  -streamid             The stream the subscription to delete is subscribed to
  -subscription_name    The name of the subscription group)";
}

int Delete::Run(const std::vector<std::string>& args) {
  DeleteArguments arguments;
  FlagSet flags = NewFlagSet("delete");
  flags.String("streamid", &arguments.StreamID, "");
  flags.String("subscription_name", &arguments.SubscriptionName, "");
  if (!ParseFlags(flags, args)) return 1;

  if (!RequireOptions(ui_, {{"streamid", arguments.StreamID}, {"subscription_name", arguments.SubscriptionName}}))
    return 1;

  HttpRequest request;
  request.method = "DELETE";
  request.url = config_.ServerUrl + "/subscriptions/" + arguments.StreamID + "/" + arguments.SubscriptionName;
  auto response = Client(config_).PerformRequest(std::move(request));
  // Here there is no response to read, so only the message is shown; a refusal by the server is an
  // ok result with another status.
  if (!response.ok()) {
    ui_.Error("[error] failed to issue delete subscription request. details: " + response.message());
    return 1;
  }
  // Any other status, even another 2xx, counts as a failure.
  if (response->statusCode == 200) {
    LogLine("[info] delete subscription request issued successfully");
    return 0;
  }
  ui_.Error("[error] delete subscription request failed. HTTP Status: " + response->status);
  ui_.Error("[error] " + response->body);
  return 1;
}

}  // namespace vantry::competing
