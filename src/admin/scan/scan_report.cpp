#include "admin/scan/scan_report.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "admin/scan/name_order.h"
#include "base/bounded_queue.h"
#include "base/time.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/utf8_path.h"

namespace vantry {

bool IsPowerOfTwoBetween(int64_t value, int64_t lo, int64_t hi) {
  return value >= lo && value <= hi && (value & (value - 1)) == 0;
}

std::string FileTimeStamp() {
  const int64_t now = UnixNow();
  return FormatFileStamp(platform::LocalFromUnix(now).value_or(UtcFromUnix(now)));
}

void SortRows(std::vector<CsvRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const CsvRow& a, const CsvRow& b) {
    if (a.Value != b.Value) return a.Value > b.Value;
    return a.Key < b.Key;
  });
}

namespace {

// A report file being written: removed again unless it was written whole and closed.
class ReportFile {
 public:
  static Result<ReportFile> Create(const std::string& fileName) {
    auto file = platform::File::Create(fileName, false, 0644);
    if (!file.ok()) return file.status();
    return ReportFile(std::move(*file));
  }
  ReportFile(ReportFile&&) = default;
  ~ReportFile() {
    if (done_) return;
    (void)file_.Close();
    (void)platform::RemoveFile(file_.Path());
  }
  Status Write(const char* data, size_t size) { return file_.Write(data, size); }
  Status Finish() {
    Status s = file_.Close();
    done_ = s.ok();
    return s;
  }

 private:
  explicit ReportFile(platform::File file) : file_(std::move(file)) {}
  platform::File file_;
  bool done_ = false;
};

}  // namespace

Status WriteCsvFile(const std::string& fileName, std::string_view header, const std::vector<CsvRow>& rows) {
  return WriteCsvFile(fileName, header, rows.size(), [&](size_t i) { return rows[i]; });
}

Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount,
                    const std::function<CsvRow(size_t)>& rowAt) {
  auto file = ReportFile::Create(fileName);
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
    const CsvRow row = rowAt(i);
    if (buf.size() + row.Key.size() > kFlushAt) {
      if (Status outcome = flush(); !outcome.ok()) return outcome;
    }
    if (row.Key.size() > kFlushAt) {
      if (Status outcome = file->Write(row.Key.data(), row.Key.size()); !outcome.ok()) return outcome;
    } else {
      buf.append(row.Key);
    }
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, row.Value).ptr;
    buf.push_back(',');
    buf.append(digits, end);
    buf.append("\r\n");
  }
  if (Status outcome = flush(); !outcome.ok()) return outcome;
  return file->Finish();
}

Status WriteCsvFile(const std::string& fileName, std::string_view header, size_t rowCount, size_t threads,
                    const std::function<size_t(size_t begin, size_t end, CsvRows& rows)>& formatRows) {
  // A block holds at most blockBytes of rows (a row with a very long name makes a block of its
  // own), so that the rounds take a few megabytes whatever the names' lengths; the blocks of a
  // round share kRoundBytes, so that the memory does not grow with the threads. Blocks start at
  // maxBlockRows rows and take fewer while rows are long.
  constexpr size_t kRoundBytes = 1u << 20;
  threads = std::max<size_t>(1, threads);
  const size_t blockBytes = std::clamp<size_t>(kRoundBytes / threads, 64u << 10, 1u << 20);
  const size_t maxBlockRows = blockBytes / 64;
  auto file = ReportFile::Create(fileName);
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
    std::vector<size_t> ends;  // the row after each block's last
    size_t count = 0;          // blocks in use
  };
  std::vector<Round> rounds(kRounds, Round{std::vector<std::string>(threads), std::vector<size_t>(threads)});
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
  size_t blockRows = maxBlockRows;
  for (size_t first = 0; first < rowCount && !failed;) {
    auto next = idle.Pop();
    if (!next) break;
    Round& round = **next;
    const size_t perBlock = blockRows;
    const size_t rows = std::min(rowCount - first, threads * perBlock);
    const size_t count = (rows + perBlock - 1) / perBlock;
    auto blockBegin = [&](size_t b) { return first + b * perBlock; };
    auto blockEnd = [&](size_t b) { return first + std::min(rows, (b + 1) * perBlock); };
    ParallelFor(count, count, [&](size_t begin, size_t end, size_t) {
      for (size_t b = begin; b < end; ++b) {
        // Formatted in a string of this thread's own: the blocks' string objects share cache
        // lines, and every row appended updates its string's size.
        std::string buf = std::move(round.blocks[b]);
        buf.clear();
        {
          CsvRows csv(buf, (blockEnd(b) - blockBegin(b)) * 64, blockBytes);
          round.ends[b] = formatRows(blockBegin(b), blockEnd(b), csv);
        }
        round.blocks[b] = std::move(buf);
      }
    });
    // The blocks are written up to the first that its bytes cut short; the rows after it are
    // formatted again in the next round, in blocks of half as many rows as that one took. Blocks
    // that stay well below their bytes take twice as many rows in the next round.
    round.count = count;
    size_t largest = 0;
    for (size_t b = 0; b < count; ++b) {
      largest = std::max(largest, round.blocks[b].size());
      if (round.ends[b] < blockEnd(b)) {
        round.count = b + 1;
        blockRows = std::max<size_t>(1, (round.ends[b] - blockBegin(b)) / 2);
        break;
      }
    }
    if (round.count == count && largest <= blockBytes / 4) blockRows = std::min(maxBlockRows, perBlock * 2);
    first = round.ends[round.count - 1];
    (void)formatted.Push(&round);
  }
  formatted.Close();
  writer.join();
  if (!written.ok()) return written;
  return file->Finish();
}

}  // namespace vantry
