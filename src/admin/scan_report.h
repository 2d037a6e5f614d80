// What db_stats and scan_broken_linktos share: the read buffer rule, the time stamp in their file
// names and the CSV report files.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/status.h"

namespace vantry {

inline constexpr const char* kReadBufferSizeRule = "readbuffersize must be a power of 2 between 1024 and 1048576";

// A value from lo to hi inclusive with exactly one bit set.
bool IsPowerOfTwoBetween(int64_t value, int64_t lo, int64_t hi);
inline bool IsValidReadBufferSize(int64_t value) { return IsPowerOfTwoBetween(value, 1024, 1048576); }

// The local time now as year-month-day-hour_minute_second, zero-padded (2021-03-04-05_06_07).
std::string FileTimeStamp();

// One CSV row. The key points into the table it was taken from.
struct kv {
  std::string_view Key;
  int64_t Value = 0;
};

// Largest value first; equal values by key in ascending byte order.
void SortRows(std::vector<kv>& rows);

// Creates or replaces the file in the current working directory (rw-r--r--) and writes the
// header and the rows, each line ending in CR LF, keys as they stand.
Status WriteCsvFile(const std::string& fileName, std::string_view header, const std::vector<kv>& rows);
// The same for rows produced one at a time, for reports too large to copy whole.
Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount,
                    const std::function<kv(size_t)>& row);
// Rows, "key,value" and CR LF each, appended to a string: written straight into it, with room
// checked once a row and the string's length set once, when the rows end.
class CsvRows {
 public:
  // expectedBytes: room made at once, what the rows to come will likely take.
  CsvRows(std::string& out, size_t expectedBytes) : out_(out), at_(out.size()) {
    out_.resize(std::max(out_.capacity(), at_ + expectedBytes));
  }
  CsvRows(const CsvRows&) = delete;
  CsvRows& operator=(const CsvRows&) = delete;
  ~CsvRows() { out_.resize(at_); }

  void Append(std::string_view key, int64_t value) {
    // A value takes at most 20 characters, the comma and the line end 3 more.
    if (out_.size() - at_ < key.size() + 23) out_.resize(std::max(out_.size() * 2, at_ + key.size() + 23));
    char* p = out_.data() + at_;
    if (!key.empty()) std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = ',';
    p = std::to_chars(p, p + 20, value).ptr;
    p[0] = '\r';
    p[1] = '\n';
    at_ = size_t(p + 2 - out_.data());
  }

 private:
  std::string& out_;
  size_t at_;  // the end of the rows so far; the string's length beyond it is room
};
// The same with the rows formatted on several threads while the ones before them are written:
// formatRows(begin, end, out) appends rows [begin, end) to out with CsvRows, and may be called
// from any of the threads.
Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount, size_t threads,
                    const std::function<void(size_t begin, size_t end, std::string& out)>& formatRows);

}  // namespace vantry
