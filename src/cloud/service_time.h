// Times as the cloud services write them, and the age after which an upload's leftovers count as
// abandoned. Ages are measured by the service's own clock (the Date of its answer), so the local
// clock's errors do not matter.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantry {

// Seconds since 1970-01-01 UTC; nothing when the text is not such a time.
// "Wed, 12 Oct 2009 17:50:00 GMT" (HTTP dates, Azure's Last-Modified).
std::optional<int64_t> ParseHttpDate(std::string_view text);
// "2009-10-12T17:50:30.000Z", fractions optional (S3's Initiated and LastModified).
std::optional<int64_t> ParseIsoTime(std::string_view text);

// An upload that is running sends a part or a block every few minutes at most (the transfers
// have low-speed limits and bounded retries); one untouched for a day was left by a run that
// was killed.
inline constexpr int64_t kAbandonedUploadSeconds = 24 * 3600;

}  // namespace vantry
