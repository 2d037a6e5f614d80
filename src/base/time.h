// Calendar times: one calendar routine (the proleptic Gregorian calendar, in days from
// 1970-01-01), the two ways services write times, and the layouts this program writes. Moments
// are whole seconds since 1970-01-01 00:00:00 UTC. The local time zone is the platform's
// (platform/clock.h); everything here is arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantry {

// A date and a time of day. Fields outside their ranges are allowed where a function says so.
struct CivilTime {
  int64_t year = 1970;
  int64_t month = 1;  // 1 to 12
  int64_t day = 1;    // 1 to 31
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
  int weekday = 4;  // 0 for Sunday; filled in by the conversions from a moment
};

// Days from 1970-01-01 to the date; a month outside 1 to 12 or a day beyond its month count on
// into the next (month 13 is January of the next year, day 0 the last of the month before).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The UTC date and time of a moment.
CivilTime UtcFromUnix(int64_t seconds);
// The moment of a UTC date and time whose fields lie in their ranges (a leap second, 60, counts
// as the first second of the next minute).
int64_t UnixFromUtc(const CivilTime& utc);

// "Wed, 12 Oct 2009 17:50:00 GMT" (HTTP dates: answers' Date, Azure's Last-Modified); nothing
// when the text is not exactly such a time.
std::optional<int64_t> ParseHttpDate(std::string_view text);
// "2009-10-12T17:50:30Z", with or without a fraction of a second ("17:50:30.000Z"): S3's times.
// With offsets, also the zone as "z", as a numeric offset ("+01:00") or left out (UTC), as the
// credential documents of the AWS tools write it. Nothing when the text is not such a time.
std::optional<int64_t> ParseIso8601(std::string_view text, bool offsets = false);

// The layouts written: "Wed, 12 Oct 2009 17:50:00 GMT" (HTTP dates), "20091012T175000Z" (SigV4's
// x-amz-date), "2009-10-12T17:50:00Z" (credential documents), all of the moment in UTC.
std::string FormatHttpDate(int64_t seconds);
std::string FormatAmzDate(int64_t seconds);
std::string FormatIso8601(int64_t seconds);
// "2009/10/12 17:50:00" (log lines) and "2009-10-12-17_50_00" (report file names), of a local
// time.
std::string FormatLogStamp(const CivilTime& local);
std::string FormatFileStamp(const CivilTime& local);

// The moment now, by the system's clock.
int64_t UnixNow();

}  // namespace vantry
