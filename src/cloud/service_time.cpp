/*
 * Reads timestamps in two spellings, the HTTP date and the ISO form ending in Z, into seconds
 * since 1970 in UTC. Both parsers walk the text with one position that digits and literal move
 * forward only on a match, then hand the numbers to compose, which checks ranges and does the
 * arithmetic. Text of another shape gives nullopt.
 */
#include "cloud/service_time.h"

#include <array>
#include <cctype>

namespace vantry {

namespace {

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day falls at the end of its year. For 1970-01-01 y
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads exactly n digits at pos.
bool digits(std::string_view t, size_t& pos, size_t n, int64_t& out) {
  if (pos + n > t.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = t[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool literal(std::string_view t, size_t& pos, std::string_view what) {
  if (t.substr(pos, what.size()) != what) return false;
  pos += what.size();
  return true;
}

std::optional<int64_t> compose(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
  static constexpr std::array<int, 12> monthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A second of 60 passes as a leap second and counts as the first second of the next minute.
  // Lower bounds are tested only for month and day, since digits cannot yield a negative number.
  if (mo < 1 || mo > 12 || d < 1 || d > monthDays[size_t(mo - 1)] || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace

std::optional<int64_t> ParseHttpDate(std::string_view t) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  size_t pos = 0;
  int64_t d, y, h, mi, s;
  // The weekday's three characters are skipped unread; only the comma and the space after them are
  // checked.
  if (t.size() < 5 || t[3] != ',' || t[4] != ' ') return std::nullopt;
  pos = 5;
  if (!digits(t, pos, 2, d) || !literal(t, pos, " ")) return std::nullopt;
  int64_t mo = 0;
  for (size_t i = 0; i < months.size(); ++i)
    if (t.substr(pos, 3) == months[i]) mo = int64_t(i) + 1;
  if (mo == 0) return std::nullopt;
  pos += 3;
  if (!literal(t, pos, " ") || !digits(t, pos, 4, y) || !literal(t, pos, " ") || !digits(t, pos, 2, h) ||
      !literal(t, pos, ":") || !digits(t, pos, 2, mi) || !literal(t, pos, ":") || !digits(t, pos, 2, s) ||
      !literal(t, pos, " GMT") || pos != t.size())
    return std::nullopt;
  return compose(y, mo, d, h, mi, s);
}

std::optional<int64_t> ParseIsoTime(std::string_view t) {
  size_t pos = 0;
  int64_t y, mo, d, h, mi, s;
  if (!digits(t, pos, 4, y) || !literal(t, pos, "-") || !digits(t, pos, 2, mo) || !literal(t, pos, "-") ||
      !digits(t, pos, 2, d) || !literal(t, pos, "T") || !digits(t, pos, 2, h) || !literal(t, pos, ":") ||
      !digits(t, pos, 2, mi) || !literal(t, pos, ":") || !digits(t, pos, 2, s))
    return std::nullopt;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) ++pos;
    // A dot needs at least one digit after it. The fraction is dropped, so 12:00:00.9 counts as
    // 12:00:00.
    if (pos == start) return std::nullopt;
  }
  if (!literal(t, pos, "Z") || pos != t.size()) return std::nullopt;
  return compose(y, mo, d, h, mi, s);
}

}  // namespace vantry
