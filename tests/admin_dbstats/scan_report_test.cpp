// The rows of the CSV reports, written straight into a block's string.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "admin/scan_report.h"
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
      Status s = WriteCsvFile(path, "name,value", rows, threads, [&](size_t begin, size_t end, std::string& out) {
        CsvRows csv(out, 16);
        for (size_t i = begin; i < end; ++i) csv.Append(names[i], int64_t(i % 7));
      });
      ASSERT_TRUE(s.ok()) << s.message();
      ASSERT_TRUE(test::ReadFile(path) == want) << threads << " threads, " << rows << " rows";
    }
  }
}

}  // namespace
}  // namespace vantry
