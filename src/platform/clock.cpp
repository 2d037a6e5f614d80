#include "platform/clock.h"

#include <ctime>
#include <limits>

namespace vantry::platform {

// mktime is the same C function on every system: it normalises the fields and applies the
// zone's rules for the day it arrives at.
std::optional<int64_t> UnixFromLocal(const CivilTime& local) {
  constexpr int64_t kMost = std::numeric_limits<int>::max(), kLeast = std::numeric_limits<int>::min();
  const int64_t year = local.year - 1900, month = local.month - 1;
  for (int64_t field : {year, month, local.day, local.hour, local.minute, local.second})
    if (field < kLeast || field > kMost) return std::nullopt;
  std::tm tm{};
  tm.tm_year = int(year);
  tm.tm_mon = int(month);
  tm.tm_mday = int(local.day);
  tm.tm_hour = int(local.hour);
  tm.tm_min = int(local.minute);
  tm.tm_sec = int(local.second);
  tm.tm_isdst = -1;
  const std::time_t moment = std::mktime(&tm);
  if (moment == std::time_t(-1)) return std::nullopt;
  return int64_t(moment);
}

}  // namespace vantry::platform
