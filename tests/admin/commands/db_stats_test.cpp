// admin db_stats run as a subprocess over small databases made by the test database writer.
#include <filesystem>

#include "support/stats_support.h"

namespace vantry::test {
namespace {

// The -help case of OptionRules compares this text with the command's output character for
// character, so a change to an option, a default or even a line break in the command has to be
// made here too.
const char* kHelp =
    "Usage: db_stats [options]\n"
    "  Does a full scan of an Vantry database's chunk files and outputs stream statistics to CSV files\n"
    "Options:\n"
    "  -databasepath               The path to the Vantry database directory on disk\n"
    "  -maxparallelism             The maximum degree of parallelism while reading chunk files (default: 1. possible "
    "values: 1, 2, 4, 8, 16)\n"
    "  -readbuffersize             The buffer size, in bytes, used while reading chunk files (default: 4096. must be "
    "a power of 2 between 1024 and 1048576)";

// The order carries meaning. Entries 0 to 3 are tallied by stream and 4 to 7 by event type, and
// within each half the order is count, data size, metadata size, size on disk. Totals::Report,
// summary, the failing lists and the literal indexes in the tests all rely on it.
const std::vector<std::pair<std::string, std::string>> kReports = {
    {"stream_count", "stream,total_event_count"},
    {"stream_datasize", "stream,total_event_data_size_in_bytes"},
    {"stream_metadatasize", "stream,total_event_metadata_size_in_bytes"},
    {"stream_size_on_disk", "stream,total_size_on_disk_in_bytes"},
    {"eventtype_count", "event_type,total_event_count"},
    {"eventtype_datasize", "event_type,total_event_data_size_in_bytes"},
    {"eventtype_metadatasize", "event_type,total_event_metadata_size_in_bytes"},
    {"eventtype_size_on_disk", "event_type,total_size_on_disk_in_bytes"},
};

// The eight totals worked out independently of the command: std::map, then the report order.
struct Totals {
  // The four array slots follow the order within each half of kReports. The map keeps names in
  // byte order, comparing chars as unsigned, and Report depends on that to order rows with equal
  // values.
  std::map<std::string, std::array<int64_t, 4>> streams, types;
  int64_t events = 0;

  // Takes the finished record as well as its parts, because the size on disk is the length of the
  // whole record and not the sum of data and metadata.
  void Add(const std::string& stream, const std::string& type, const std::string& data, const std::string& meta,
           const std::string& record) {
    std::array<int64_t, 4> file{1, int64_t(data.size()), int64_t(meta.size()), int64_t(record.size())};
    for (int i = 0; i < 4; ++i) {
      // A name seen for the first time starts from four zeros, since operator[] value-initialises
      // the array. An event with empty data therefore still creates a row, with the value 0.
      streams[stream][i] += file[i];
      types[type][i] += file[i];
    }
    ++events;
  }
  // The expected content of report i (in kReports order).
  std::string Report(size_t index) const {
    // Index 5, for example, picks the event type map and slot 5 % 4 = 1, the data size.
    const auto& message = index < 4 ? streams : types;
    std::vector<std::pair<std::string, int64_t>> rows;
    for (const auto& [k, f] : message) rows.push_back({k, f[index % 4]});
    // The sort has to be stable: rows come out of the map in name order, and equal values must
    // keep that order. With std::sort the order of ties would be unspecified.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return Csv(kReports[index].second, rows);
  }
};

struct Stats : Workdir {
  // The database path is the relative name db, which is why the error texts expected in the tests
  // read "open db" and "db/chunk-000001.000000".
  RunResult Stats_(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"admin", "db_stats", "-databasepath", "db"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  // The eight reports of the last run by report name; all must carry one time stamp.
  std::vector<std::string> Reports(std::string* stamp = nullptr) const {
    // The count is checked without ending the test, so a caller that goes on to index the result
    // asserts its size first.
    auto files = Files(std::string(".*-") + kStamp + "\\.csv");
    std::vector<std::string> out;
    EXPECT_EQ(files.size(), 8u);
    std::string seen;
    // Looping over kReports on the outside puts the contents in report order, whatever order the
    // files were listed in.
    for (const auto& [name, header] : kReports) {
      for (const auto& [file, content] : files) {
        if (std::regex_match(file, std::regex(name + "-(" + kStamp + ")\\.csv"))) {
          out.push_back(content);
          // The stamp is the 19 characters after the report name and its hyphen. For stream_count,
          // 12 characters long, it starts at offset 13.
          seen = file.substr(name.size() + 1, 19);
        }
      }
    }
    if (stamp) *stamp = seen;
    // Clearing the reports lets a test run the command again in the same directory: reports left
    // from an earlier run under another stamp would break the count of eight.
    for (const auto& [file, content] : files) std::filesystem::remove(root + "/" + file);
    return out;
  }
};

// Builds the complete standard output of a run: one line for each chunk in the given order, the
// totals after an empty line, then one line per report in kReports order. The stamp varies from
// run to run, so callers take it from the run they are checking.
std::string summary(const std::vector<std::string>& chunks, int64_t events, int64_t streams, const std::string& stamp) {
  std::string out;
  for (const auto& c : chunks) out += Out("Processing chunk: " + c);
  out += Out("\nProcessed " + std::to_string(events) + " events in " + std::to_string(streams) + " streams");
  for (const auto& [name, header] : kReports) out += Out("Writing result to " + name + "-" + stamp + ".csv");
  return out;
}

// One entry and several give the same layout apart from the plural. Two entries A and B become "2
// errors occurred:", then "* A" and "* B" on lines of their own, each after a tab, and an empty
// line at the end.
std::string errorList(const std::vector<std::string>& entries) {
  if (entries.size() == 1) return "1 error occurred:\n\t* " + entries[0] + "\n\n";
  std::string out = std::to_string(entries.size()) + " errors occurred:\n\t";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "\n\t* " : "* ") + entries[i];
  return out + "\n\n";
}

TEST(DbStats, OptionRules) {
  const std::string par = "maxparallelism must be either 1, 2, 4, 8 or 16";
  const std::string buf = "readbuffersize must be a power of 2 between 1024 and 1048576";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> errors;
  };
  // The values fail for different reasons: 1536 is in range but no power of 2, 2097152 is a power
  // of 2 but above the range, and 512 is one below it. The last two cases show that all errors are
  // reported together, in the fixed order path, parallelism, buffer size, even though the last one
  // passes the buffer size first.
  const Case cases[] = {
      {{}, {"databasepath is a required field"}},
      {{"-databasepath", "db", "-maxparallelism", "3"}, {par}},
      {{"-databasepath", "db", "-maxparallelism", "0"}, {par}},
      {{"-databasepath", "db", "-maxparallelism", "32"}, {par}},
      {{"-databasepath", "db", "-maxparallelism", "-4"}, {par}},
      {{"-databasepath", "db", "-readbuffersize", "1000"}, {buf}},
      {{"-databasepath", "db", "-readbuffersize", "1536"}, {buf}},
      {{"-databasepath", "db", "-readbuffersize", "2097152"}, {buf}},
      {{"-readbuffersize", "1000"}, {"databasepath is a required field", buf}},
      {{"-readbuffersize", "512", "-maxparallelism", "5"}, {"databasepath is a required field", par, buf}},
  };
  Stats stats;
  for (const Case& c : cases) {
    std::vector<std::string> args{"admin", "db_stats"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = stats.Run(args);
    EXPECT_EQ(r.err, Err(errorList(c.errors))) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 1);
  }
  // Rejected options must end the command before any report is created.
  EXPECT_TRUE(stats.Files(".*\\.csv").empty());

  // Accepted values run the scan (here over an empty database).
  std::filesystem::create_directories(stats.db.Dir());
  for (const char* p : {"1", "2", "4", "8", "16"}) {
    // 1024 and 1048576 are the two ends of the permitted range, and both are accepted.
    for (const char* b : {"1024", "2048", "1048576"}) {
      RunResult r = stats.Stats_({"-maxparallelism", p, "-readbuffersize", b});
      EXPECT_EQ(r.exitCode, 0) << p << " " << b;
      EXPECT_EQ(r.err, "");
      // Called for its check that eight reports exist and for removing them before the next of the
      // 15 runs; the contents are not needed here.
      stats.Reports();
    }
  }

  // Help needs no database path. The text is expected on standard output, yet the exit code is 1.
  RunResult help = stats.Run({"admin", "db_stats", "-help"});
  EXPECT_EQ(help.out, Err(kHelp));
  EXPECT_EQ(help.exitCode, 1);
}

TEST(DbStats, ReportsEveryTallySortedByValueThenName) {
  Stats stats;
  Totals totals;
  // Appends an event to a chunk's records and to the expected totals in one step, so the two
  // cannot drift apart. The totals take records.back(), the very bytes that go into the chunk, as
  // the size on disk.
  auto add = [&](std::vector<std::string>& records, const std::string& stream, int64_t prev, const std::string& type,
                 const std::string& data, const std::string& meta, uint8_t version = 1) {
    records.push_back(Event(stream, prev, type, data, meta, version));
    totals.Add(stream, type, data, meta, records.back());
  };
  std::vector<std::string> c0, c1, c2;
  add(c0, "orders-1", -1, "OrderCreated", "abcd", "mm", 0);
  c0.push_back(OtherRecord(1, 30));  // counted nowhere
  add(c0, "orders-1", 0, "OrderPaid", "xy", "");
  // The comma in this name is deliberate: the expected row is a,b,1 with no quoting.
  add(c0, "a,b", -1, "OrderPaid", "123", "m");
  add(c1, "orders-1", 1, "OrderShipped", "", "");
  add(c1, "zeta", -1, "OrderCreated", "abcd", "mm", 7);
  const std::string longName(2000, 'L');  // longer than what readers queue
  add(c1, longName, -1, "OrderPaid", "q", "");
  c1.push_back(OtherRecord(2, 12));
  add(c2, "beta", -1, "OrderCreated", "abcd", "mm");
  stats.db.WriteChunk(0, CompletedChunk(0, 0, c0));
  stats.db.WriteChunk(1, CompletedChunk(1, 1, c1));
  ChunkWriter last(2);
  for (const auto& r : c2) last.Append(r);
  stats.db.WriteChunk(2, last.Finish(false, 4096));

  // Ties are broken by name in byte order: L... before a,b before beta before zeta.
  ASSERT_EQ(totals.Report(0),
            "stream,total_event_count\r\norders-1,3\r\n" + longName + ",1\r\na,b,1\r\nbeta,1\r\nzeta,1\r\n");
  // This and the assertion before it check the expected values themselves against literals, so
  // that a mistake in Totals cannot go unnoticed. OrderCreated has three events of 4 bytes, which
  // makes 12; OrderPaid has 2 + 3 + 1 = 6; OrderShipped has only an empty event and still gets its
  // row.
  ASSERT_EQ(totals.Report(5),
            "event_type,total_event_data_size_in_bytes\r\nOrderCreated,12\r\nOrderPaid,6\r\nOrderShipped,0\r\n");

  const std::vector<std::string> chunks{"chunk-000000.000000", "chunk-000001.000000", "chunk-000002.000000"};
  // 16 is more than the three chunks there are to read. The output has to be the same for each
  // value, including the order of the chunk lines.
  for (const char* parallelism : {"1", "2", "16"}) {
    RunResult r = stats.Stats_({"-maxparallelism", parallelism, "-readbuffersize", "1024"});
    std::string stamp;
    // The reports are read before the output is checked because the expected output contains their
    // stamp.
    std::vector<std::string> reports = stats.Reports(&stamp);
    EXPECT_EQ(r.out, summary(chunks, totals.events, 5, stamp)) << parallelism;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(reports.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(reports[i], totals.Report(i)) << kReports[i].first << " " << parallelism;
  }
}

TEST(DbStats, EmptyDatabaseWritesHeaderOnlyReports) {
  Stats stats;
  std::filesystem::create_directories(stats.db.Dir() + "/chunk-000003.000000");  // a directory is no chunk
  // The name lacks the zero-padded digits of a chunk file name, so the file must be passed over
  // without a "Processing chunk" line or an error.
  stats.db.WriteFile("chunk-1.0", "not a chunk");
  RunResult result = stats.Stats_({"-maxparallelism", "4"});
  std::string stamp;
  std::vector<std::string> reports = stats.Reports(&stamp);
  EXPECT_EQ(result.out, summary({}, 0, 0, stamp));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_EQ(reports.size(), 8u);
  // A report without rows is still a header ended by a carriage return and a line feed.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(reports[i], kReports[i].second + "\r\n");
}

// A directory that cannot be listed has no statistics: empty reports would pass for a database
// without events.
TEST(DbStats, UnlistableDatabaseWritesNoReportsAndFails) {
  Stats stats;
  std::filesystem::remove_all(stats.db.Dir());
  for (const char* parallelism : {"1", "4"}) {
    RunResult r = stats.Stats_({"-maxparallelism", parallelism});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Err("[error] failed to list database directory. details: open db: No such file or directory"));
    EXPECT_EQ(r.exitCode, 1);
    // The pattern matches any name, so nothing at all may be left in the working directory, not
    // just no report.
    EXPECT_TRUE(stats.Files(".*").empty());
  }
}

// One damaged chunk between two good ones: what is reported, what is still counted, and the exit
// code: 1 whenever a chunk could not be read to its end, 0 after a mere warning.
TEST(DbStats, DamagedChunksAreReportedAndTheRestCounted) {
  const std::string first = Event("a", -1), body = Event("b", -1), cText = Event("c", -1);
  const int64_t second = 128 + int64_t(first.size());  // file offset of the second record
  struct Case {
    const char* name;
    std::function<std::string()> chunk;  // chunk 1
    std::string err;                     // with CHUNK standing for the chunk's path
    // Streams counted from chunk 1 alone; the loop below adds the two from the good chunks around
    // it.
    std::vector<std::pair<std::string, int64_t>> counts;
  };
  // Builds a completed chunk of three records, then overwrites the data size in its footer. The
  // footer is the last 128 bytes of the file and the size sits at byte 1 of it.
  auto completedWithSize = [=](uint32_t dataSize) {
    std::string chunk = CompletedChunk(1, 1, {first, body, cText});
    PutU32(chunk, int64_t(chunk.size()) - 128 + 1, dataSize);
    return chunk;
  };
  // To trace the two sizes around the second record, suppose the first record takes 100 bytes, so
  // that second is 228. A size of 109 gives the limit 128 + 109 = 237; 228 + 8 = 236 is below it,
  // and b is read whole although the size ends inside it. A size of 108 gives the limit 236, which
  // 236 is not below, and b is left out. The case above 256MB uses 268435457, one more than the
  // cap; its three records still count and only the warning appears.
  const Case cases[] = {
      {"data size 0", [=] { return completedWithSize(0); }, "", {}},
      // The second record starts at offset `second`: read only while its offset + 8 is below 128 + size.
      {"data size ends inside the second record", [=] { return completedWithSize(uint32_t(second - 128 + 8 + 1)); },
       "", {{"a", 1}, {"b", 1}}},
      {"data size just short of the second record", [=] { return completedWithSize(uint32_t(second - 128 + 8)); },
       "", {{"a", 1}}},
      {"data size above 256MB", [=] { return completedWithSize(0x10000001); },
       "[warn] chunk data size > 256MB. setting the data size to 256MB. datasize = 268435457, chunk = CHUNK",
       {{"a", 1}, {"b", 1}, {"c", 1}}},
      {"uncompleted: read to the first zero length", [=] { return UncompletedChunk(1, 1, {first, body}); }, "",
       {{"a", 1}, {"b", 1}}},
      {"record length above 256MB",
       [=] {
         // The damage is in the middle record, so a is already counted and c, though intact, is
         // never reached: the scan of a chunk does not resume after an error.
         std::string chunk = CompletedChunk(1, 1, {first, body, cText});
         SetHugeLength(chunk, second);
         return chunk;
       },
       "[error] recordlen > 256MB, stopping scan of current chunk. this may indicate a corrupt chunk. pos = " +
           std::to_string(second) + ", recordlen = 268435457, chunk = CHUNK",
       {{"a", 1}}},
      {"bad 7-bit length",
       [=] {
         // The position expected in the message is the start of the damaged record, not that of
         // the bad byte inside it.
         std::string chunk = CompletedChunk(1, 1, {first, body, cText});
         BreakSevenBitLength(chunk, second);
         return chunk;
       },
       "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt chunk. pos = " +
           std::to_string(second) + ", chunk = CHUNK. details: Bad 7-bit integer format",
       {{"a", 1}}},
      {"record runs into the footer",
       [=] {
         // Only two records here, so that b is the last one before the footer and a length that is
         // too large leads into the footer instead of into another record.
         std::string chunk = CompletedChunk(1, 1, {first, body});
         PutU32(chunk, second, uint32_t(body.size()));  // twice its length
         return chunk;
       },
       "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt chunk. pos = " +
           std::to_string(second) + ", chunk = CHUNK. details: the record runs into the chunk footer",
       {{"a", 1}}},
      {"shorter than a footer", [] { return std::string(50, '\0'); },
       "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt chunk. pos = 128, "
       "chunk = CHUNK. details: the file is shorter than a chunk footer (50 bytes)",
       {}},
  };
  for (const Case& k : cases) {
    Stats s;
    s.db.WriteChunk(0, CompletedChunk(0, 0, {Event("first", -1)}));
    s.db.WriteChunk(1, k.chunk());
    s.db.WriteChunk(2, UncompletedChunk(2, 2, {Event("last", -1)}));
    RunResult r = s.Stats_();
    std::vector<std::string> reports = s.Reports();
    std::string err = k.err;
    // The search is case-sensitive, so it skips the lower-case word "chunk" in the messages and
    // finds only the placeholder. Messages without a placeholder, such as the empty one, stay as
    // they are.
    if (size_t at = err.find("CHUNK"); at != std::string::npos) err.replace(at, 5, "db/chunk-000001.000000");
    EXPECT_EQ(r.err, err.empty() ? "" : Err(err)) << k.name;
    auto counts = k.counts;
    counts.insert(counts.begin(), {"first", 1});
    counts.push_back({"last", 1});
    // Each stream here has exactly one event, so sorting the pairs by name gives the order the
    // report uses for ties.
    std::sort(counts.begin(), counts.end());
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports[0], Csv("stream,total_event_count", counts)) << k.name;
    // rfind with position 0 tests for a prefix: only a message that starts with [error] makes the
    // exit code 1, while a warning or no message leaves it at 0.
    EXPECT_EQ(r.exitCode, err.rfind("[error]", 0) == 0 ? 1 : 0) << k.name;
  }
}

TEST(DbStats, UnopenableChunkIsSkipped) {
  Stats stats;
  stats.db.WriteChunk(0, CompletedChunk(0, 0, {Event("x", -1)}));
  // Takes the place of chunk 1 and stays in scope until the run is over. Its Reason() supplies the
  // end of the expected message, so the test does not fix that text itself.
  Unopenable unopenable(stats.db.Path("chunk-000001.000000"));
  stats.db.WriteChunk(2, CompletedChunk(2, 2, {Event("x", 0)}));
  RunResult result = stats.Stats_();
  EXPECT_EQ(result.err, Err("[error] unable to open file. details: open db/chunk-000001.000000: " + unopenable.Reason()));
  std::vector<std::string> reports = stats.Reports();
  ASSERT_EQ(reports.size(), 8u);
  // The two events of x come from chunks 0 and 2, on either side of the one that was skipped.
  EXPECT_EQ(reports[0], Csv("stream,total_event_count", {{"x", 2}}));
  EXPECT_EQ(result.exitCode, 1);
}

// A report that cannot be created or written whole is reported with its file and the reason, is
// not left behind cut short, and ends the run with exit code 1; the other reports are written as
// usual. The stream reports exceed a file size limit that the event type reports fit; a working
// directory that is gone takes no report at all.
TEST(DbStats, ReportsThatCannotBeWrittenAreReportedAndFail) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit and the removed working directory are a Linux shell's";
#endif
  Stats stats;
  std::vector<std::string> records;
  // The 300 distinct long names make a stream report of about 20,000 bytes, while an event type
  // report has only two rows. Odd numbers get type a and even ones b, 150 events each.
  for (int i = 0; i < 300; ++i) records.push_back(Event(std::string(60, 's') + std::to_string(i), -1, i % 2 ? "a" : "b"));
  stats.db.WriteChunk(0, UncompletedChunk(0, 0, records));
  // The path must be absolute because one of the scripts changes the directory before the command
  // starts, and a relative db would no longer be found from there.
  const std::string db = std::filesystem::absolute(stats.db.Dir()).string();
  struct Case {
    const char* name;
    std::string script;
    std::vector<size_t> failing;  // reports, in kReports order
    std::string reason;           // with FILE for the report's name
  };
  // In the second case the shell removes the directory it is standing in. The database can still
  // be read through its absolute path, but a report opened by its bare name has nowhere to go.
  const Case cases[] = {
      {"file size limit", FileSizeLimit(16), {0, 1, 2, 3}, "write FILE: File too large"},
      {"working directory gone", "mkdir gone && cd gone && rmdir ../gone", {0, 1, 2, 3, 4, 5, 6, 7},
       "open FILE: No such file or directory"},
  };
  for (const Case& c : cases) {
    for (const char* parallelism : {"1", "4"}) {
      RunResult r = stats.RunAfter(c.script, {"admin", "db_stats", "-databasepath", db, "-maxparallelism", parallelism});
      // The stamp is taken from the output and not from file names, since one of the cases leaves
      // no files. The match refers into r.out, which therefore has to stay unchanged while m is in
      // use.
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex(std::string("Writing result to stream_count-(") + kStamp + ")")))
          << r.out;
      const std::string stamp = m[1];
      // The output is the same as that of a successful run: the line "Writing result to" appears
      // for the failing reports too, and only the error stream and the exit code tell them apart.
      EXPECT_EQ(r.out, summary({"chunk-000000.000000"}, 300, 300, stamp)) << c.name;
      std::string err;
      // The errors are expected in kReports order at both degrees of parallelism.
      for (size_t i : c.failing) {
        const std::string file = kReports[i].first + "-" + stamp + ".csv";
        std::string reason = c.reason;
        reason.replace(reason.find("FILE"), 4, file);
        err += Err("[error] failed to write result to " + file + ". details: " + reason);
      }
      EXPECT_EQ(r.err, err) << c.name << " " << parallelism;
      EXPECT_EQ(r.exitCode, 1) << c.name;
      auto files = stats.Files(".*\\.csv");
      // Four files remain under the size limit and none when the directory is gone. A failed
      // report must not exist even in part.
      EXPECT_EQ(files.size(), 8 - c.failing.size()) << c.name;
      for (const auto& [name, content] : files) {
        EXPECT_TRUE(name.starts_with("eventtype_")) << name;
        // Three line ends are the header and the rows for a and b, which shows that the surviving
        // reports are complete.
        EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 3) << name;
        if (name.starts_with("eventtype_count")) {
          EXPECT_EQ(content, "event_type,total_event_count\r\na,150\r\nb,150\r\n");
        }
        std::filesystem::remove(stats.root + "/" + name);
      }
    }
  }
}

// Enough streams that a reader hands a chunk on in many parcels to several tallies: every stream
// is still one row, whatever the number of readers.
TEST(DbStats, StreamsSpreadOverBatchesAndReadersAreSummedOnce) {
  Stats stats;
  const int streams = 200000;
  // Every chunk holds one event of every stream, so each row's total of 3 can only come from
  // adding up across all three chunks.
  for (uint32_t chunk = 0; chunk < 3; ++chunk) {
    ChunkWriter w(chunk, chunk, stats.db.Path(DbWriter::ChunkName(chunk)));
    // The cast to int comes before the subtraction because chunk is unsigned: 0 - 1 would
    // otherwise wrap to 4294967295 instead of giving -1.
    for (int i = 0; i < streams; ++i) w.Append(Event("stream-" + std::to_string(i), int(chunk) - 1, "t", "d"));
    w.Finish(true);
  }
  std::vector<std::string> first;
  for (const char* parallelism : {"1", "4"}) {
    RunResult r = stats.Stats_({"-maxparallelism", parallelism});
    EXPECT_NE(r.out.find("Processed 600000 events in 200000 streams"), std::string::npos) << parallelism;
    std::vector<std::string> reports = stats.Reports();
    ASSERT_EQ(reports.size(), 8u);
    // The first run is checked against text built here; the second then only has to equal the
    // first, which covers all eight reports.
    if (first.empty()) {
      first = reports;
      // Every stream has 3 events: the rows are in name order.
      std::vector<std::string> names;
      for (int i = 0; i < streams; ++i) names.push_back("stream-" + std::to_string(i));
      // Byte order is not numeric order: stream-10 comes before stream-2.
      std::sort(names.begin(), names.end());
      std::string want = "stream,total_event_count\r\n";
      for (const auto& n : names) want += n + ",3\r\n";
      EXPECT_EQ(reports[0], want);
      EXPECT_EQ(reports[4], "event_type,total_event_count\r\nt,600000\r\n");
    } else {
      EXPECT_EQ(reports, first);
    }
  }
}

// Thousands of streams whose totals are mostly equal, named to defeat comparisons a word at a
// time: a long shared prefix, bytes of 0x80 and above, zero bytes, names that are prefixes of
// others, the empty name. Whatever the number of readers and of partitions of the tally, every
// report equals the one worked out independently.
TEST(DbStats, ManyTiesAreOrderedByNameBytesAtEveryParallelism) {
  Stats stats;
  Totals totals;
  const std::string common(100, 'c');
  // Names with a zero byte are built with an explicit length, as a plain literal would end at that
  // byte.
  std::vector<std::string> names = {"", std::string(1, '\0'), "x", std::string("x\0", 2), "\x80", "\xff\xfe"};
  // 0x7f and 0x80 are neighbours as unsigned bytes but far apart, and in reverse order, as signed
  // ones, so a signed comparison would show up in the reports.
  const char alphabet[] = {'\0', 'a', '\x7f', '\x80', '\xff'};
  for (int i = 0; names.size() < 6000; ++i) {
    std::string n = i % 4 ? common.substr(0, size_t(i % 37)) : "";
    // Writes i in base 5, lowest digit first, using the alphabet as digits. For i = 7 the prefix
    // is seven c's, and the digits 2 and 1 add 0x7f and then a.
    for (int v = i; v > 0; v /= 5) n.push_back(alphabet[v % 5]);
    names.push_back(n);
  }
  // Duplicates do occur, as i = 0 yields the empty name a second time. They are removed so that no
  // stream gets two events with the same previous number in one chunk; unique only drops
  // neighbours, hence the sort.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (uint32_t chunk = 0; chunk < 3; ++chunk) {
    std::vector<std::string> records;
    for (size_t i = 0; i < names.size(); ++i) {
      // Each name is left out of exactly one of the three chunks, so all streams tie on the event
      // count. The data totals are only 0, 2 or 4 bytes, which leaves thousands of ties there as
      // well.
      if ((i + chunk) % 3 == 0) continue;  // one or two events per stream, a few data sizes
      std::string data(i % 3, 'd'), meta(chunk, 'm');
      records.push_back(Event(names[i], int(chunk) - 1, i % 2 ? "t1" : "t2", data, meta));
      totals.Add(names[i], i % 2 ? "t1" : "t2", data, meta, records.back());
    }
    stats.db.WriteChunk(chunk, CompletedChunk(chunk, chunk, records));
  }
  for (const char* parallelism : {"1", "2", "16"}) {
    RunResult r = stats.Stats_({"-maxparallelism", parallelism});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> reports = stats.Reports();
    ASSERT_EQ(reports.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(reports[i], totals.Report(i)) << kReports[i].first << " " << parallelism;
  }
}

}  // namespace
}  // namespace vantry::test
