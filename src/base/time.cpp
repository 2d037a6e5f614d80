#include "base/time.h"

#include <array>
#include <chrono>

#include "base/strings.h"

namespace vantry {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly `count` decimal digits at `at`.
bool digits(std::string_view text, size_t& at, size_t count, int64_t& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool literal(std::string_view text, size_t& at, std::string_view what) {
  if (text.substr(at, what.size()) != what) return false;
  at += what.size();
  return true;
}

// The moment of a date and time read from a text: every field in its range (a month's days
// counted as in a leap year), a leap second allowed.
std::optional<int64_t> compose(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                               int64_t second) {
  static constexpr std::array<int, 12> kMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[size_t(month - 1)] || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  return UnixFromUtc({year, month, day, hour, minute, second});
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Months beyond the year's carry into the years around it.
  const int64_t carried = floorDiv(month - 1, 12);
  year += carried;
  month -= carried * 12;
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilTime UtcFromUnix(int64_t seconds) {
  const int64_t days = floorDiv(seconds, 86400);
  const int64_t inDay = seconds - days * 86400;
  // The inverse of DaysFromCivil, counted in eras of 400 years from 0000-03-01.
  const int64_t shifted = days + 719468;
  const int64_t era = floorDiv(shifted, 146097);
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  CivilTime civil;
  civil.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  civil.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  civil.year = yearOfEra + era * 400 + (civil.month <= 2);
  civil.hour = inDay / 3600;
  civil.minute = inDay / 60 % 60;
  civil.second = inDay % 60;
  // 1970-01-01 was a Thursday.
  civil.weekday = int(days + 4 - floorDiv(days + 4, 7) * 7);
  return civil;
}

int64_t UnixFromUtc(const CivilTime& utc) {
  return DaysFromCivil(utc.year, utc.month, utc.day) * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  int64_t day, year, hour, minute, second;
  if (text.size() < 5 || text[3] != ',' || text[4] != ' ') return std::nullopt;
  size_t at = 5;
  if (!digits(text, at, 2, day) || !literal(text, at, " ")) return std::nullopt;
  int64_t month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (text.substr(at, 3) == kMonths[i]) month = int64_t(i) + 1;
  if (month == 0) return std::nullopt;
  at += 3;
  if (!literal(text, at, " ") || !digits(text, at, 4, year) || !literal(text, at, " ") || !digits(text, at, 2, hour) ||
      !literal(text, at, ":") || !digits(text, at, 2, minute) || !literal(text, at, ":") ||
      !digits(text, at, 2, second) || !literal(text, at, " GMT") || at != text.size())
    return std::nullopt;
  return compose(year, month, day, hour, minute, second);
}

std::optional<int64_t> ParseIso8601(std::string_view text, bool offsets) {
  size_t at = 0;
  int64_t year, month, day, hour, minute, second;
  if (!digits(text, at, 4, year) || !literal(text, at, "-") || !digits(text, at, 2, month) ||
      !literal(text, at, "-") || !digits(text, at, 2, day) || !literal(text, at, "T") || !digits(text, at, 2, hour) ||
      !literal(text, at, ":") || !digits(text, at, 2, minute) || !literal(text, at, ":") ||
      !digits(text, at, 2, second))
    return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    const size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  std::optional<int64_t> moment = compose(year, month, day, hour, minute, second);
  if (!moment) return std::nullopt;
  std::string_view zone = text.substr(at);
  if (zone == "Z") return moment;
  if (!offsets) return std::nullopt;
  if (zone.empty() || zone == "z") return moment;
  size_t zoneAt = 1;
  int64_t offsetHours, offsetMinutes;
  if ((zone[0] != '+' && zone[0] != '-') || !digits(zone, zoneAt, 2, offsetHours) || !literal(zone, zoneAt, ":") ||
      !digits(zone, zoneAt, 2, offsetMinutes) || zoneAt != zone.size())
    return std::nullopt;
  const int64_t offset = offsetHours * 3600 + offsetMinutes * 60;
  return *moment - (zone[0] == '+' ? offset : -offset);
}

std::string FormatHttpDate(int64_t seconds) {
  const CivilTime t = UtcFromUnix(seconds);
  return Format("%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT", std::string(kWeekdays[size_t(t.weekday)]).c_str(),
                (long long)t.day, std::string(kMonths[size_t(t.month - 1)]).c_str(), (long long)t.year,
                (long long)t.hour, (long long)t.minute, (long long)t.second);
}

std::string FormatAmzDate(int64_t seconds) {
  const CivilTime t = UtcFromUnix(seconds);
  return Format("%04lld%02lld%02lldT%02lld%02lld%02lldZ", (long long)t.year, (long long)t.month, (long long)t.day,
                (long long)t.hour, (long long)t.minute, (long long)t.second);
}

std::string FormatIso8601(int64_t seconds) {
  const CivilTime t = UtcFromUnix(seconds);
  return Format("%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)t.year, (long long)t.month,
                (long long)t.day, (long long)t.hour, (long long)t.minute, (long long)t.second);
}

std::string FormatLogStamp(const CivilTime& local) {
  return Format("%04lld/%02lld/%02lld %02lld:%02lld:%02lld", (long long)local.year, (long long)local.month,
                (long long)local.day, (long long)local.hour, (long long)local.minute, (long long)local.second);
}

std::string FormatFileStamp(const CivilTime& local) {
  return Format("%04lld-%02lld-%02lld-%02lld_%02lld_%02lld", (long long)local.year, (long long)local.month,
                (long long)local.day, (long long)local.hour, (long long)local.minute, (long long)local.second);
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vantry
