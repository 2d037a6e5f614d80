// Local time: the system's time zone, with its daylight saving rules, is the one part of
// calendar time that differs between systems (UTC is arithmetic, base/time.h).
#pragma once

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace vantry::platform {

// The local date and time of a moment; nothing where the system cannot convert it.
std::optional<CivilTime> LocalFromUnix(int64_t seconds);

// The moment of a local date and time whose day and month may lie beyond their ranges (day 400
// counts on into later months and years), daylight saving time as the zone has it on that day;
// nothing where the system cannot represent it.
std::optional<int64_t> UnixFromLocal(const CivilTime& local);

}  // namespace vantry::platform
