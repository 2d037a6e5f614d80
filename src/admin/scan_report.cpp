#include "admin/scan_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/files.h"

namespace vantry {

bool IsPowerOfTwoBetween(int64_t value, int64_t lo, int64_t hi) {
  return value >= lo && value <= hi && (value & (value - 1)) == 0;
}

std::string FileTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d_%02d_%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void SortRows(std::vector<kv>& rows) {
  std::sort(rows.begin(), rows.end(), [](const kv& a, const kv& b) {
    if (a.Value != b.Value) return a.Value > b.Value;
    return a.Key < b.Key;
  });
}

Status WriteCsvFile(const std::string& fileName, std::string_view header, const std::vector<kv>& rows) {
  return WriteCsvFile(fileName, header, rows.size(), [&](size_t i) { return rows[i]; });
}

Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount,
                    const std::function<kv(size_t)>& rowAt) {
  auto file = platform::File::Create(fileName, false, 0644);
  if (!file.ok()) return file.status();
  // Large reports are written in pieces rather than built whole in memory.
  constexpr size_t kFlushAt = 1 << 20;
  std::string buf;
  buf.reserve(kFlushAt + 64);
  auto flush = [&]() -> Status {
    Status s = file->Write(buf.data(), buf.size());
    buf.clear();
    return s;
  };
  buf.append(header);
  buf.append("\r\n");
  for (size_t i = 0; i < rowCount; ++i) {
    const kv row = rowAt(i);
    if (buf.size() + row.Key.size() > kFlushAt) {
      if (Status s = flush(); !s.ok()) return s;
    }
    if (row.Key.size() > kFlushAt) {
      if (Status s = file->Write(row.Key.data(), row.Key.size()); !s.ok()) return s;
    } else {
      buf.append(row.Key);
    }
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, row.Value).ptr;
    buf.push_back(',');
    buf.append(digits, end);
    buf.append("\r\n");
  }
  if (Status s = flush(); !s.ok()) return s;
  return file->Close();
}

}  // namespace vantry
