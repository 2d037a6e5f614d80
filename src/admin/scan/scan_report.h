// What db_stats and scan_broken_linktos share: the read buffer rule, the time stamp in their file
// names and the CSV report files.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry {

inline constexpr const char* kReadBufferSizeRule = "readbuffersize must be a power of 2 between 1024 and 1048576";

// A value from lo to hi inclusive with exactly one bit set.
bool IsPowerOfTwoBetween(int64_t value, int64_t lo, int64_t hi);
inline bool IsValidReadBufferSize(int64_t value) { return IsPowerOfTwoBetween(value, 1024, 1048576); }

// The local time now as year-month-day-hour_minute_second, zero-padded (2021-03-04-05_06_07).
std::string FileTimeStamp();

// One CSV row. The key points into the table it was taken from.
struct CsvRow {
  std::string_view Key;
  int64_t Value = 0;
};

// Largest value first; equal values by key in ascending byte order.
void SortRows(std::vector<CsvRow>& rows);

// Creates or replaces the file in the current working directory (rw-r--r--) and writes the
// header and the rows, each line ending in CR LF, keys as they stand. A file that could not be
// written whole is removed, so that a report that exists is complete.
Status WriteCsvFile(const std::string& fileName, std::string_view header, const std::vector<CsvRow>& rows);
// The same for rows produced one at a time, for reports too large to copy whole.
Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount,
                    const std::function<CsvRow(size_t)>& row);
// Rows, "key,value" and CR LF each, appended to a string: written straight into it, with room
// checked once a row and the string's length set once, when the rows end.
class CsvRows {
 public:
  // expectedBytes: room made at once, what the rows to come will likely take. limit: the bytes
  // the rows may take; a row that would go beyond is refused, unless it is the first.
  CsvRows(std::string& out, size_t expectedBytes, size_t limit = SIZE_MAX)
      : out_(out), start_(out.size()), at_(start_), end_(limit > SIZE_MAX - start_ ? SIZE_MAX : start_ + limit) {
    out_.resize(std::max(out_.capacity(), at_ + std::min(expectedBytes, end_ - start_)));
  }
  CsvRows(const CsvRows&) = delete;
  CsvRows& operator=(const CsvRows&) = delete;
  ~CsvRows() { out_.resize(at_); }

  // False, with nothing appended, when the row would take the rows past their limit.
  bool Append(std::string_view key, int64_t value) {
    // A value takes at most 20 characters, the comma and the line end 3 more.
    const size_t most = key.size() + 23;
    if (at_ > start_ && (at_ >= end_ || most > end_ - at_)) return false;
    // Grown by doubling, but not beyond the limit for a row that fits it.
    if (out_.size() - at_ < most) out_.resize(std::max(std::min(out_.size() * 2, end_), at_ + most));
    char* cursor = out_.data() + at_;
    if (!key.empty()) std::memcpy(cursor, key.data(), key.size());
    cursor += key.size();
    *cursor++ = ',';
    cursor = std::to_chars(cursor, cursor + 20, value).ptr;
    cursor[0] = '\r';
    cursor[1] = '\n';
    at_ = size_t(cursor + 2 - out_.data());
    return true;
  }

 private:
  std::string& out_;
  size_t start_;  // where the rows begin
  size_t at_;     // the end of the rows so far; the string's length beyond it is room
  size_t end_;    // where the limit ends the rows
};
// The same with the rows formatted on several threads while the ones before them are written, in
// blocks of a bounded size: formatRows(begin, end, rows) appends rows from begin on, up to end or
// the first that rows refuses, and returns the row after the last one appended; it may be called
// from any of the threads.
Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount, size_t threads,
                    const std::function<size_t(size_t begin, size_t end, CsvRows& rows)>& formatRows);

}  // namespace vantry
