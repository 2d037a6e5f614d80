// Every request to the Vantry server passes through the Client: basic authentication from the
// configuration, the certificate-verification setting and the verbose request log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "cli/ui.h"
#include "config/config.h"
#include "web/http.h"

namespace vantry {

// A request has no overall time limit (a large one may take long), but a server that does not
// complete the connection, or that stops sending or trickles, must not hold a scheduled job
// forever.
inline constexpr long kServerConnectTimeoutSeconds = kConnectTimeoutSeconds;
inline constexpr long kServerStallSeconds = kLowSpeedSeconds;  // under kLowSpeedBytesPerSecond this long
// Redirects followed for one request before it is given up.
inline constexpr int kMaxRedirects = 10;

struct ClientLimits {
  long connectTimeoutSeconds = kServerConnectTimeoutSeconds;
  long stallSeconds = kServerStallSeconds;
};

class Client {
 public:
  // The limits are the constants above for every command; tests of the limits shorten them.
  explicit Client(const Config& config, ClientLimits limits = {}) : config_(config), limits_(limits) {}
  // Sends the request as built by the caller (method, full URL, headers, body), adding basic
  // authentication; whole "." and ".." path segments are sent percent-encoded. Any HTTP status
  // is a response; judging it is the caller's job. A redirect is followed only for GET and HEAD
  // and only to the configured server's origin; any other redirect is an error that names the
  // status and the location.
  Result<HttpResponse> PerformRequest(HttpRequest request, HttpOptions options = {});

 private:
  const Config& config_;
  ClientLimits limits_;
};

// The URL of the next page of a feed ("uri" of the last "next" link, followed by "?embed=body"),
// or an empty text when there is none. Link entries that are not objects, or a "next" link
// without a text "uri", are a malformed page.
Result<std::string> GetNextLinkForFeed(const nlohmann::json& links);

// Parses a JSON body without throwing.
Result<nlohmann::json> ParseJson(const std::string& body);

// The shape most server commands share: one request, one outcome line.
struct ServerRequest {
  std::string name{};    // as in "[info] <name> request issued successfully"
  std::string method{};
  std::string path{};    // appended to the server URL
  std::string body{};
  bool jsonBody = false;  // sets "Content-Type: application/json"
  HttpHeaders headers{};
  std::vector<int> accepted{200};
  bool failureEndsWithNewline = false;  // "... HTTP Status: %s\n"
  // Runs after the success line and decides the exit code, for commands that use the reply.
  std::function<int(const HttpResponse&)> onAccepted{};
  // Runs after the failure line, for commands that also show the refused reply's body.
  std::function<void(Ui&, const HttpResponse&)> onRefused{};
};

int RunSingleRequest(Ui& ui, const Config& config, const ServerRequest& request);

}  // namespace vantry
