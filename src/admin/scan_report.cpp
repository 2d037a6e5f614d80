#include "admin/scan_report.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <thread>

#include "platform/files.h"
#include "admin/name_order.h"
#include "utils/bounded_queue.h"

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

Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount, size_t threads,
                    const std::function<void(size_t begin, size_t end, std::string& out)>& formatRows) {
  // Blocks of rows small enough that a round of them stays a few megabytes, and that a row with
  // a very long name only makes its own block large.
  constexpr size_t kBlockRows = 16384;
  threads = std::max<size_t>(1, threads);
  auto file = platform::File::Create(fileName, false, 0644);
  if (!file.ok()) return file.status();
  std::string head(header);
  head.append("\r\n");
  Status status = file->Write(head.data(), head.size());
  if (!status.ok()) return status;
  // Rounds of blocks go round between the formatting threads and one writer. With more than
  // two, a round slower to format than to write (rows reached at random, say) is made up by
  // rounds quicker to format, rather than leaving the writer idle, and the other way round.
  constexpr size_t kRounds = 3;
  struct Round {
    std::vector<std::string> blocks;
    size_t count = 0;  // blocks in use
  };
  std::vector<Round> rounds(kRounds, Round{std::vector<std::string>(threads)});
  BoundedQueue<Round*> formatted(kRounds), idle(kRounds);
  for (Round& r : rounds) (void)idle.Push(&r);
  Status written;  // what the writer found, read once it has been joined
  std::atomic<bool> failed{false};
  std::jthread writer([&] {
    while (auto round = formatted.Pop()) {
      for (size_t b = 0; b < (*round)->count && written.ok(); ++b)
        written = file->Write((*round)->blocks[b].data(), (*round)->blocks[b].size());
      if (!written.ok()) failed = true;
      (void)idle.Push(*round);
    }
  });
  // However the formatting ends, the writer is let go before it is joined.
  struct Release {
    BoundedQueue<Round*>& queue;
    ~Release() { queue.Close(); }
  } release{formatted};
  for (size_t first = 0; first < rowCount && !failed; first += threads * kBlockRows) {
    auto next = idle.Pop();
    if (!next) break;
    Round& round = **next;
    size_t rows = std::min(rowCount - first, threads * kBlockRows);
    round.count = (rows + kBlockRows - 1) / kBlockRows;
    ParallelFor(round.count, round.count, [&](size_t begin, size_t end, size_t) {
      for (size_t b = begin; b < end; ++b) {
        // Formatted in a string of this thread's own: the blocks' string objects share cache
        // lines, and every row appended updates its string's size.
        std::string buf = std::move(round.blocks[b]);
        buf.clear();
        formatRows(first + b * kBlockRows, std::min(rowCount, first + (b + 1) * kBlockRows), buf);
        round.blocks[b] = std::move(buf);
      }
    });
    (void)formatted.Push(&round);
  }
  formatted.Close();
  writer.join();
  if (!written.ok()) return written;
  return file->Close();
}

}  // namespace vantry
