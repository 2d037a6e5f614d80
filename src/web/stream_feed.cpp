#include "web/stream_feed.h"

#include "web/http.h"
#include "web/url_origin.h"

namespace vantry {

Result<nlohmann::json> ParseJsonObject(const std::string& body) {
  auto parsed = ParseJson(body);
  if (!parsed.ok()) return parsed.status();
  if (!parsed->is_object()) return Status::Error("the server's reply is not a JSON object");
  return parsed;
}

Result<FeedPage> ParseFeedPage(const nlohmann::json& page) {
  FeedPage result;
  if (!page.is_object()) return Status::Error("the feed page is not a JSON object");
  auto links = page.find("links");
  if (links == page.end() || !links->is_array()) return Status::Error("the feed page has no \"links\" array");
  auto next = GetNextLinkForFeed(*links);
  if (!next.ok()) return next.status();
  result.next = std::move(next).value();
  auto entries = page.find("entries");
  if (entries == page.end() || !entries->is_array())
    return Status::Error("the feed page has no \"entries\" array");
  result.entries.reserve(entries->size());
  for (const auto& entry : *entries) {
    if (!entry.is_object()) return Status::Error("the feed page holds an entry that is not an object");
    result.entries.push_back(entry);
  }
  return result;
}

Result<std::optional<std::string>> EntryStreamId(const nlohmann::json& entry) {
  auto id = entry.find("streamId");
  if (id == entry.end()) return std::optional<std::string>();
  if (!id->is_string()) return Status::Error("the feed page holds an entry whose \"streamId\" is not a text");
  return std::optional<std::string>(id->get<std::string>());
}

Result<nlohmann::json> GetJsonObject(Client& client, const std::string& url,
                                     const std::function<std::string(const HttpResponse&)>& statusError) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  auto response = client.PerformRequest(std::move(request));
  if (!response.ok()) return response.status();
  if (response->statusCode != 200) return Status::Error(statusError(*response));
  return ParseJsonObject(response->body);
}

std::string StreamPageStatusError(const std::string& url, const HttpResponse& response) {
  return "HTTP error getting stream " + WithoutUserInfo(url) + ". HTTP status code " + response.status;
}

Status DeleteStreamAt(Client& client, const std::string& url, bool hard) {
  HttpRequest request;
  request.method = "DELETE";
  request.url = url;
  if (hard) request.headers.emplace_back("Vantry-HardDelete", "true");
  auto response = client.PerformRequest(std::move(request));
  if (!response.ok()) return response.status();
  if (response->statusCode != 200 && response->statusCode != 204)
    return Status::Error("HTTP error. Status: " + response->status);
  return Status::Ok();
}

Status FeedWalk::Advance(std::string next) {
  if (next == saved_ || next == current_)
    return Status::Error("the feed's next link leads back to a page already read: " + WithoutUserInfo(next));
  current_ = std::move(next);
  if (++steps_ == power_) {
    saved_ = current_;
    power_ *= 2;
    steps_ = 0;
  }
  return Status::Ok();
}

Status FollowNextLink(FeedWalk& walk, const std::string& serverUrl, const std::string& next) {
  if (Status url = ValidateUrl(EncodeUnsafeUrlBytes(next)); !url.ok()) return url;
  if (!SameOrigin(next, serverUrl))
    return Status::Error("the feed's next link leads away from the server: " + WithoutUserInfo(next));
  return walk.Advance(next);
}

}  // namespace vantry
