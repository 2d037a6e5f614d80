#include <ctime>

#include "platform/clock.h"

namespace vantry::platform {

std::optional<CivilTime> LocalFromUnix(int64_t seconds) {
  // time_t has 64 bits on both systems.
  const std::time_t moment = std::time_t(seconds);
  std::tm tm{};
  if (!localtime_r(&moment, &tm)) return std::nullopt;
  return CivilTime{int64_t(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   tm.tm_wday};
}

}  // namespace vantry::platform
