// What has_stalled reads from the server's replies: the projection's position in either of its
// two forms, and feed pages of the streams it compares that position with. Kept apart from the
// requests so that every reply can be judged on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry::projections {

struct ProjectionStatus {
  std::string Position;
};

// The "Position" member in any letter case; a body that does not parse leaves it empty.
ProjectionStatus ParseProjectionStatus(const std::string& body);

// A transaction-log position "C:commit/P:prepare" of a projection over all events.
struct LogPosition {
  int64_t Commit = 0;
  int64_t Prepare = 0;
};

// Any position holding both "C:" and "P:"; every other is a list of stream positions.
bool IsLogPosition(const std::string& position);
// Numbers that do not parse count as 0; a position without "/" after "C:" cannot be read.
vantry::Result<LogPosition> ParseLogPosition(const std::string& position);
// The position as the all-events stream's URLs write it: commit and prepare in hexadecimal,
// each padded with zeros to 16 characters.
std::string LogPositionText(const LogPosition& position);

struct StreamPosition {
  std::string StreamId;
  int64_t Position = 0;
};

// "a:5; b:7": pieces split at ";", each split at its last ":"; blank pieces are skipped and a
// piece without ":" cannot be read.
vantry::Result<std::vector<StreamPosition>> ParseStreamPositions(const std::string& position);

struct FeedLink {
  std::string URI;
  std::string Relation;
};

struct FeedEntry {
  std::string StreamId;
  int64_t PositionEventNumber = 0;
};

struct Feed {
  std::string Title;
  std::vector<FeedLink> Links;
  std::vector<FeedEntry> Entries;
};

// A body that does not parse is an empty page. Members of the wrong shape ("links" or
// "entries" not arrays of objects, a "streamId" that is not a text, an event number that is not
// an integer) are errors.
vantry::Result<Feed> ParseFeed(const std::string& body);

// Events of the server's own streams, whose names hold "$".
bool IsSystemEvent(const FeedEntry& entry);
// "{StreamId:s PositionEventNumber:n}".
std::string FormatEntry(const FeedEntry& entry);

// One page as the server answered it.
struct PageReply {
  int statusCode = 0;
  std::string status;
  std::string body;
};
using PageFetcher = std::function<vantry::Result<PageReply>(const std::string& url)>;

// Far more pages than a server holds system events in a row; a walk this long is a fault.
inline constexpr size_t kMaxWalkPages = 1000000;

// Reads pages from the start URL, following the fourth link of every page whose first event is a
// system event, and returns the first event that is not. Links are only followed to the server
// of `serverUrl`, which receives the credentials. A page that is not there, has no events, is
// malformed or has no fourth link ends the walk with an error, as does a walk that comes back to
// a page it has read or passes `maxPages`.
vantry::Result<FeedEntry> WalkToNonSystemEvent(const std::string& startUrl, const std::string& serverUrl,
                                               const PageFetcher& fetch, size_t maxPages = kMaxWalkPages);

// The number of the last event of a stream from its head page; -1 when the server did not
// answer 200. A 200 page without events is an error.
vantry::Result<int64_t> LastEventNumber(const std::string& url, const PageReply& reply);

}  // namespace vantry::projections
