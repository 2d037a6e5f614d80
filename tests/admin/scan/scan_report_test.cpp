// The rows of the CSV reports, written straight into a block's string.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/scan/scan_report.h"
#include "support/run_cli.h"

namespace vantry {
namespace {

// Rows of every width a value takes, names with bytes a CSV writer might mangle, and more rows
// than the room made at first, so that the string grows while rows are appended.
TEST(ScanReport, CsvRowsAreKeyCommaValueAndCrLf) {
  struct Row {
    std::string key;
    int64_t value;
    std::string line;
  };
  const std::string zeros("a\0b", 3);
  const std::string longName(5000, 'n');
  const Row rows[] = {
      {"stream-1", 0, "stream-1,0\r\n"},
      {"", 7, ",7\r\n"},
      {"x,y\r\n\"", -1, "x,y\r\n\",-1\r\n"},
      {zeros, 12, zeros + ",12\r\n"},
      {"max", INT64_MAX, "max,9223372036854775807\r\n"},
      {"min", INT64_MIN, "min,-9223372036854775808\r\n"},
      {longName, 42, longName + ",42\r\n"},
  };
  for (size_t room : {0, 1, 64, 1 << 16}) {
    std::string out = "header\r\n";  // what the string held before stays
    std::string want = out;
    {
      CsvRows csv(out, room);
      for (int round = 0; round < 50; ++round) {
        for (const Row& r : rows) {
          csv.Append(r.key, r.value);
          want += r.line;
        }
      }
    }
    ASSERT_EQ(out, want) << "room " << room;
    // A string cleared and used again starts from nothing.
    out.clear();
    {
      CsvRows csv(out, room);
      csv.Append("again", 3);
    }
    EXPECT_EQ(out, "again,3\r\n") << "room " << room;
  }
}

// Reports formatted on several threads and written by another: no rows, one row, and enough rows
// that every round of blocks is used again several times. The rows are long, so that the
// writer falls behind the formatting threads: a round handed back before it was written, or
// written out of turn, shows in the file.
TEST(ScanReport, CsvFileOnSeveralThreadsHoldsEveryRowInTurn) {
  const std::string dir = test::MakeTempDir("scan-report");
  const std::string prefix(100, 'r');
  for (size_t threads : {1, 3}) {
    for (size_t rows : {size_t(0), size_t(1), size_t(16384 * 3 * 4 + 5)}) {
      std::string path = dir + "/report-" + std::to_string(threads) + "-" + std::to_string(rows) + ".csv";
      std::vector<std::string> names(rows);
      std::string want = "name,value\r\n";
      for (size_t i = 0; i < rows; ++i) {
        names[i] = prefix + std::to_string(i);
        want += names[i] + "," + std::to_string(i % 7) + "\r\n";
      }
      Status s = WriteCsvFile(path, "name,value", rows, threads, [&](size_t begin, size_t end, CsvRows& csv) {
        size_t i = begin;
        while (i < end && csv.Append(names[i], int64_t(i % 7))) ++i;
        return i;
      });
      ASSERT_TRUE(s.ok()) << s.message();
      ASSERT_TRUE(test::ReadFile(path) == want) << threads << " threads, " << rows << " rows";
    }
  }
}

// Rows of a report reach the file in blocks of about a megabyte at most, however long the names
// and however many the threads: names of 1000 bytes, then short ones, then a few longer than a
// block, which make blocks of their own. The file still holds every row in turn.
TEST(ScanReport, CsvBlocksAreBoundedByBytes) {
  const std::string dir = test::MakeTempDir("scan-report");
  std::vector<std::string> names;
  for (size_t i = 0; i < 20000; ++i) names.push_back(std::string(1000, 'k') + std::to_string(i));
  for (size_t i = 0; i < 200000; ++i) names.push_back("s" + std::to_string(i));
  for (size_t i = 0; i < 3; ++i) names.push_back(std::string(3 << 20, char('x' + i)));
  for (size_t i = 0; i < 5000; ++i) names.push_back(std::string(1000, 'm') + std::to_string(i));
  std::string want = "name,value\r\n";
  for (size_t i = 0; i < names.size(); ++i) want += names[i] + "," + std::to_string(i) + "\r\n";
  for (size_t threads : {1, 4, 16}) {
    const std::string path = dir + "/bounded-" + std::to_string(threads) + ".csv";
    std::atomic<size_t> largest{0};
    std::atomic<bool> over{false};
    Status s = WriteCsvFile(path, "name,value", names.size(), threads, [&](size_t begin, size_t end, CsvRows& csv) {
      size_t index = begin, bytes = 0;
      for (; index < end && csv.Append(names[index], int64_t(index)); ++index) bytes += names[index].size() + std::to_string(index).size() + 3;
      if (index - begin > 1 && bytes > (1u << 20)) over = true;
      size_t seen = largest;
      while (bytes > seen && !largest.compare_exchange_weak(seen, bytes)) {
      }
      return index;
    });
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_FALSE(over) << threads << " threads: a block of several rows beyond a megabyte";
    EXPECT_EQ(largest, (3u << 20) + std::to_string(names.size() - 5001).size() + 3) << threads;
    EXPECT_TRUE(test::ReadFile(path) == want) << threads << " threads";
  }
}

}  // namespace
}  // namespace vantry
