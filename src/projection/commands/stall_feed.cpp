#include "projection/commands/stall_feed.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "web/json_text.h"
#include "web/stream_feed.h"
#include "web/url_origin.h"

namespace vantry::projections {

namespace {

using nlohmann::json;

// A signed decimal number, or 0 when the text is not exactly one.
int64_t decimalOrZero(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return 0;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// Like "%016x": a negative number keeps its sign within the 16 characters.
std::string paddedHex(int64_t value) {
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
  std::string digits = Format("%llx", (unsigned long long)magnitude);
  size_t width = negative ? 15 : 16;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// A member that is absent or null leaves the field at its default.
const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Status readText(const json& object, const char* name, std::string& field) {
  const json* value = member(object, name);
  if (!value) return Status::Ok();
  if (!value->is_string()) return Status::Error(Format("\"%s\" is not a text", name));
  field = value->get<std::string>();
  return Status::Ok();
}

vantry::Result<const json*> readArray(const json& page, const char* name) {
  const json* value = member(page, name);
  if (value && !value->is_array()) return Status::Error(Format("\"%s\" is not an array", name));
  return value;
}

}  // namespace

ProjectionStatus ParseProjectionStatus(const std::string& body) {
  ProjectionStatus status;
  auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
  if (const auto* position = FindMemberAnyCase(parsed, "Position", json::value_t::string))
    status.Position = position->get<std::string>();
  return status;
}

bool IsLogPosition(const std::string& position) {
  return position.find("C:") != std::string::npos && position.find("P:") != std::string::npos;
}

vantry::Result<LogPosition> ParseLogPosition(const std::string& position) {
  size_t slash = position.find('/', 2);
  if (position.size() < 2 || slash == std::string::npos)
    return Status::Error("the projection's position " + Quote(position) + " has no \"/\" after its commit number");
  LogPosition log;
  log.Commit = decimalOrZero(std::string_view(position).substr(2, slash - 2));
  log.Prepare = decimalOrZero(std::string_view(position).substr(position.find("P:") + 2));
  return log;
}

std::string LogPositionText(const LogPosition& position) {
  return paddedHex(position.Commit) + paddedHex(position.Prepare);
}

vantry::Result<std::vector<StreamPosition>> ParseStreamPositions(const std::string& position) {
  std::vector<StreamPosition> streams;
  for (const std::string& piece : Split(position, ";")) {
    if (TrimSpace(piece).empty()) continue;
    size_t colon = piece.rfind(':');
    if (colon == std::string::npos)
      return Status::Error("the projection's position " + Quote(position) + " holds " + Quote(piece) +
                           ", which names no event number");
    streams.push_back({TrimSpace(piece.substr(0, colon)), decimalOrZero(TrimSpace(piece.substr(colon + 1)))});
  }
  return streams;
}

vantry::Result<Feed> ParseFeed(const std::string& body) {
  Feed feed;
  json page = json::parse(body, nullptr, false);
  if (!page.is_object()) return feed;
  if (const json* title = member(page, "title"); title && title->is_string()) feed.Title = title->get<std::string>();

  auto links = readArray(page, "links");
  if (!links.ok()) return links.status();
  if (*links) {
    for (const json& link : **links) {
      if (!link.is_object()) return Status::Error("a link is not an object");
      FeedLink l;
      if (Status st = readText(link, "uri", l.URI); !st.ok()) return st;
      if (Status st = readText(link, "relation", l.Relation); !st.ok()) return st;
      feed.Links.push_back(std::move(l));
    }
  }

  auto entries = readArray(page, "entries");
  if (!entries.ok()) return entries.status();
  if (*entries) {
    for (const json& entry : **entries) {
      if (!entry.is_object()) return Status::Error("an entry is not an object");
      FeedEntry e;
      if (Status st = readText(entry, "streamId", e.StreamId); !st.ok()) return st;
      if (const json* number = member(entry, "positionEventNumber")) {
        bool fits = number->is_number_integer() &&
                    (!number->is_number_unsigned() || number->get<uint64_t>() <= uint64_t(INT64_MAX));
        if (!fits) return Status::Error("\"positionEventNumber\" is not a 64-bit integer");
        e.PositionEventNumber = number->get<int64_t>();
      }
      feed.Entries.push_back(std::move(e));
    }
  }
  return feed;
}

bool IsSystemEvent(const FeedEntry& entry) { return entry.StreamId.find('$') != std::string::npos; }

std::string FormatEntry(const FeedEntry& entry) {
  return "{StreamId:" + entry.StreamId + " PositionEventNumber:" + std::to_string(entry.PositionEventNumber) + "}";
}

vantry::Result<FeedEntry> WalkToNonSystemEvent(const std::string& startUrl, const std::string& serverUrl,
                                               const PageFetcher& fetch, size_t maxPages) {
  FeedWalk walk(startUrl);
  for (size_t pages = 1;; ++pages) {
    std::string url = walk.Url();
    auto reply = fetch(url);
    const std::string shown = WithoutUserInfo(url);
    if (!reply.ok()) return Status::Error("failed to read " + shown + ". details: " + reply.message());
    if (reply->statusCode != 200)
      return Status::Error("no event could be read from " + shown + ". HTTP Status: " + reply->status);
    auto feed = ParseFeed(reply->body);
    if (!feed.ok()) return Status::Error("the page at " + shown + " is malformed: " + feed.message());
    if (feed->Entries.empty()) return Status::Error("the page at " + shown + " holds no events");
    const FeedEntry& first = feed->Entries.front();
    if (!IsSystemEvent(first)) return first;

    if (feed->Links.size() < 4)
      return Status::Error("the page at " + shown + " begins with the system event " + FormatEntry(first) +
                           " but has no fourth link to follow");
    const std::string& link = feed->Links[3].URI;
    if (link.empty()) return Status::Error("the fourth link of the page at " + shown + " has no uri");
    if (!SameOrigin(link, serverUrl))
      return Status::Error("the fourth link of the page at " + shown +
                           " leads away from the server: " + WithoutUserInfo(link));
    if (Status st = walk.Advance(link + "?embed=body"); !st.ok())
      return Status::Error("the walk past system events from " + WithoutUserInfo(startUrl) +
                           " goes round in a circle: " + st.message());
    if (pages >= maxPages)
      return Status::Error(Format("gave up after %zu pages of system events from ", pages) +
                           WithoutUserInfo(startUrl));
  }
}

vantry::Result<int64_t> LastEventNumber(const std::string& url, const PageReply& reply) {
  if (reply.statusCode != 200) return int64_t(-1);
  auto feed = ParseFeed(reply.body);
  if (!feed.ok()) return Status::Error("the page at " + WithoutUserInfo(url) + " is malformed: " + feed.message());
  if (feed->Entries.empty()) return Status::Error("the page at " + WithoutUserInfo(url) + " holds no events");
  return feed->Entries.front().PositionEventNumber;
}

}  // namespace vantry::projections
