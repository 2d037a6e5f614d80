#include "web/client.h"

#include <algorithm>
#include <map>

#include "base/base64.h"
#include "base/strings.h"
#include "cli/logger.h"
#include "web/url_origin.h"

namespace vantry {

namespace {

std::string dumpHeaders(const HttpHeaders& headers, bool hideAuthorization) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [k, v] : headers) {
    if (hideAuthorization && ToLower(k) == "authorization") continue;
    byName[k].push_back(v);
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, vs] : byName) {
    if (!first) out += " ";
    first = false;
    out += k + ":[" + Join(vs, " ") + "]";
  }
  return out + "]";
}

std::string hostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = host.rfind('@');
  return at == std::string::npos ? host : host.substr(at + 1);
}

// One line; the authorization value, the URL's user information and the body never appear,
// only the body's length.
std::string dumpRequest(const HttpRequest& r) {
  int64_t length = r.bodyReader ? r.bodySize : int64_t(r.body.size());
  return "&{Method:" + r.method + " URL:" + WithoutUserInfo(r.url) + " Proto:HTTP/1.1 Header:" +
         dumpHeaders(r.headers, true) + " ContentLength:" + std::to_string(length) + " Host:" + hostOf(r.url) + "}";
}

bool isRedirect(const HttpResponse& r) {
  return (r.statusCode == 301 || r.statusCode == 302 || r.statusCode == 303 || r.statusCode == 307 ||
          r.statusCode == 308) &&
         !HeaderValue(r.headers, "Location").empty();
}

// A redirect's Location may carry user information too.
std::string dumpResponse(const HttpResponse& r) {
  return WithoutUserInfoInText("&{Status:" + r.status + " StatusCode:" + std::to_string(r.statusCode) +
                               " Proto:" + r.proto + " Header:" + dumpHeaders(r.headers, false) +
                               " ContentLength:" + std::to_string(r.body.size()) + "}");
}

}  // namespace

Result<HttpResponse> Client::PerformRequest(HttpRequest request, HttpOptions options) {
  options.verifyPeer = !config_.InsecureSkipVerify;
  // Redirects are judged here: libcurl would follow them anywhere, and re-send a DELETE there.
  options.followRedirects = false;
  options.connectTimeoutSeconds = limits_.connectTimeoutSeconds;
  options.lowSpeedSeconds = limits_.stallSeconds;
  request.url = EscapeDotSegments(request.url);
  request.headers.emplace_back("Authorization",
                               "Basic " + Base64Encode(config_.Username + ":" + config_.Password));
  for (int redirects = 0;; ++redirects) {
    if (config_.Verbose) LogLine("[verbose] request: " + dumpRequest(request) + "\n");
    auto response = SendHttp(request, options);
    if (config_.Verbose)
      LogLine("[verbose] got response: " + (response.ok() ? dumpResponse(*response) : "<nil>") + "\n");
    if (!response.ok() || !isRedirect(*response)) return response;

    const std::string location = HeaderValue(response->headers, "Location");
    auto target = ResolveReference(request.url, location);
    if (!target.ok()) return target.status();
    auto refuse = [&](const std::string& why) {
      return Status::Error("the server answered " + response->status + " with a redirect to " +
                           WithoutUserInfo(*target) + ", which is not followed: " + why);
    };
    // A body cannot be sent again, and the method of a write must not land elsewhere unasked.
    if (request.method != "GET" && request.method != "HEAD")
      return refuse("a " + request.method + " request is never redirected");
    // The credentials go only to the server they were configured for.
    if (!SameOrigin(*target, config_.ServerUrl)) return refuse("it leads away from the server");
    if (redirects == kMaxRedirects) return refuse(Format("it is redirect number %d", kMaxRedirects + 1));
    request.url = EscapeDotSegments(*target);
  }
}

Result<std::string> GetNextLinkForFeed(const nlohmann::json& links) {
  if (!links.is_array()) return Status::Error("the feed page's \"links\" is not an array");
  std::string next;
  for (const auto& link : links) {
    if (!link.is_object()) return Status::Error("the feed page holds a link that is not an object");
    auto rel = link.find("relation");
    if (rel == link.end() || !rel->is_string() || rel->get<std::string>() != "next") continue;
    auto uri = link.find("uri");
    if (uri == link.end() || !uri->is_string()) return Status::Error("the feed page's next link has no uri");
    next = uri->get<std::string>() + "?embed=body";
  }
  return next;
}

Result<nlohmann::json> ParseJson(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return Status::Error("the server's reply is not valid JSON");
  return parsed;
}

int RunSingleRequest(Ui& ui, const Config& config, const ServerRequest& server) {
  HttpRequest request;
  request.method = server.method;
  request.url = config.ServerUrl + server.path;
  request.body = server.body;
  if (server.jsonBody) request.headers.emplace_back("Content-Type", "application/json");
  for (const auto& h : server.headers) request.headers.push_back(h);
  Client client(config);
  auto response = client.PerformRequest(std::move(request));
  if (!response.ok()) {
    ui.Error("[error] failed to issue " + server.name + " request. details: " + response.message());
    return 1;
  }
  if (std::find(server.accepted.begin(), server.accepted.end(), response->statusCode) != server.accepted.end()) {
    LogLine("[info] " + server.name + " request issued successfully");
    return server.onAccepted ? server.onAccepted(*response) : 0;
  }
  ui.Error("[error] " + server.name + " request failed. HTTP Status: " + response->status +
           (server.failureEndsWithNewline ? "\n" : ""));
  if (server.onRefused) server.onRefused(ui, *response);
  return 1;
}

}  // namespace vantry
