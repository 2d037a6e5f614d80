// Reading stream feeds page by page, and deleting streams, as the stream maintenance commands do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "web/client.h"

namespace vantry {

// The parts of a feed page the walkers use: the next page's URL (empty on the last page) and the
// entries, every one of them a JSON object.
struct FeedPage {
  std::string next;
  std::vector<nlohmann::json> entries;
};

// A reply body that must be a JSON object.
Result<nlohmann::json> ParseJsonObject(const std::string& body);

// Checks the page's shape: "links" and "entries" arrays, entries that are objects.
Result<FeedPage> ParseFeedPage(const nlohmann::json& page);

// An entry's "streamId": nullopt when the entry has none, an error when it is not a text.
Result<std::optional<std::string>> EntryStreamId(const nlohmann::json& entry);

// GETs a URL with "Accept: application/json" and parses the body as a JSON object. Any status
// other than 200 is an error whose text statusError builds from the response.
Result<nlohmann::json> GetJsonObject(Client& client, const std::string& url,
                                     const std::function<std::string(const HttpResponse&)>& statusError);

// "HTTP error getting stream %s. HTTP status code %v", the error of a refused page.
std::string StreamPageStatusError(const std::string& url, const HttpResponse& response);

// DELETEs the stream at the URL; 200 and 204 are success, another status is
// "HTTP error. Status: %v". The hard-delete header is sent only when hard is set.
Status DeleteStreamAt(Client& client, const std::string& url, bool hard = false);

// Follows the next links of one feed and notices when they go round in a circle, which would
// otherwise keep a walk going forever. Brent's cycle finding remembers a single earlier URL, so
// a walk over millions of pages costs no memory; a circle is found within two turns of it.
class FeedWalk {
 public:
  explicit FeedWalk(std::string first) : current_(std::move(first)), saved_(current_) {}
  const std::string& Url() const { return current_; }
  // Moves on to the next page's URL; an error when the feed has come back to a page it read.
  Status Advance(std::string next);

 private:
  std::string current_;
  std::string saved_;
  uint64_t power_ = 1;
  uint64_t steps_ = 0;
};

// Moves the walk on to a page's next link. The link must form a URL, reach the same server as
// serverUrl (the configured credentials go with every request) and not lead back to a page
// already read.
Status FollowNextLink(FeedWalk& walk, const std::string& serverUrl, const std::string& next);

}  // namespace vantry
