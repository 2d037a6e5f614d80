// Every request to the Vantry server passes through the Client: basic authentication from the
// configuration, the certificate-verification setting and the verbose request log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/status.h"
#include "cli/ui.h"
#include "config/config.h"
#include "web/http.h"

namespace vantry {

class Client {
 public:
  explicit Client(const Config& config) : Config_(config) {}
  // Sends the request as built by the caller (method, full URL, headers, body), adding basic
  // authentication. Any HTTP status is a response; judging it is the caller's job.
  Result<HttpResponse> PerformRequest(HttpRequest request, HttpOptions options = {});

 private:
  const Config& Config_;
};

// The URL of the next page of a feed ("uri" of the last "next" link, followed by "?embed=body"),
// or an empty text when there is none. Link entries that are not objects, or a "next" link
// without a text "uri", are a malformed page.
Result<std::string> GetNextLinkForFeed(const nlohmann::json& links);

// Parses a JSON body without throwing.
Result<nlohmann::json> ParseJson(const std::string& body);

// The shape most server commands share: one request, one outcome line.
struct ServerRequest {
  std::string name;    // as in "[info] <name> request issued successfully"
  std::string method;
  std::string path;    // appended to the server URL
  std::string body;
  bool jsonBody = false;  // sets "Content-Type: application/json"
  HttpHeaders headers;
  std::vector<int> accepted{200};
  bool failureEndsWithNewline = false;  // "... HTTP Status: %s\n"
  // Runs after the success line and decides the exit code, for commands that use the reply.
  std::function<int(const HttpResponse&)> onAccepted;
  // Runs after the failure line, for commands that also show the refused reply's body.
  std::function<void(Ui&, const HttpResponse&)> onRefused;
};

int RunSingleRequest(Ui& ui, const Config& config, const ServerRequest& request);

}  // namespace vantry
