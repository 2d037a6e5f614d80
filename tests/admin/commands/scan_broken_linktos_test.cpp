// admin scan_broken_linktos run as a subprocess over small databases, and its resume file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>

#include "admin/scan/link_scan.h"
#include "admin/scan/scan_state.h"
#include "platform/process.h"
#include "support/stats_support.h"

namespace vantry::test {
namespace {

const std::string kWarnText = Err(
    "Please ensure that you've followed the steps in the usage section of this command (vantry-cli admin "
    "scan_broken_linktos --help) otherwise the results may not be correct\n");
const std::string kNote =
    "please note that these results are partial and may not be optimal for truncation - complete results will be "
    "output once all chunks have been processed.\r\n";
const std::string kSafeHeader = "stream,safe_truncate_before_event_number";
const std::string kSavedHeader = "stream,space_saved_after_truncation_in_bytes";
const std::string kDecodeStop = Err(
    "[error] error reading state to resume scan: Error reading state from file. please delete the file: "
    "scan_broken_linktos.state to start the scan from the beginning");

using Rows = std::vector<std::pair<std::string, int64_t>>;

std::string link(const std::string& stream, int64_t prev, const std::string& data, uint8_t version = 1) {
  Prepare prepare;
  prepare.version = version;
  prepare.previousEventNumber = prev;
  prepare.stream = stream;
  prepare.eventType = "$>";
  prepare.data = data;
  return PrepareRecord(prepare);
}
int64_t size(const std::string& record) { return int64_t(record.size()); }

struct Scan : Workdir {
  RunResult Scan_(std::vector<std::string> extra = {}, const RunOptions& o = {}) const {
    std::vector<std::string> args{"admin", "scan_broken_linktos", "-databasepath", "db"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, o);
  }
  // The two final reports; both carry one time stamp.
  std::pair<std::string, std::string> Final(std::string* stamp = nullptr) const {
    auto safe = Files(std::string("safe_truncate_before-") + kStamp + "\\.csv");
    auto saved = Files(std::string("space_saved_after_truncation-") + kStamp + "\\.csv");
    EXPECT_EQ(safe.size(), 1u);
    EXPECT_EQ(saved.size(), 1u);
    if (safe.empty() || saved.empty()) return {};
    std::string text = safe.begin()->first.substr(21, 19);
    EXPECT_EQ(saved.begin()->first, "space_saved_after_truncation-" + text + ".csv");
    if (stamp) *stamp = text;
    std::filesystem::remove(root + "/" + safe.begin()->first);
    std::filesystem::remove(root + "/" + saved.begin()->first);
    return {safe.begin()->second, saved.begin()->second};
  }
  std::vector<uint32_t> WriteChunks(const std::vector<std::vector<std::string>>& chunks) {
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < chunks.size(); ++i) {
      db.WriteChunk(i, i + 1 == chunks.size() ? UncompletedChunk(i, i, chunks[i]) : CompletedChunk(i, i, chunks[i]));
      numbers.push_back(i);
    }
    return numbers;
  }
};

// Rows of a safe-position report, which come in no particular order, sorted for comparison.
std::string sortedLines(const std::string& csv) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < csv.size()) {
    size_t end = csv.find("\r\n", at);
    if (end == std::string::npos) end = csv.size();
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  std::sort(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string finalLines(const std::string& stamp) {
  return Out("\nWriting final results to: safe_truncate_before-" + stamp + ".csv") +
         Out("Writing final results to: space_saved_after_truncation-" + stamp + ".csv") +
         Out("\nDeleting state file and partial results") + Out("\nDone!");
}

TEST(ScanBrokenLinkTos, OptionRules) {
  const std::string buf = "readbuffersize must be a power of 2 between 1024 and 1048576";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-enableresume"}, "1 error occurred:\n\t* databasepath is a required field\n\n"},
      {{"-databasepath", "db", "-readbuffersize", "2048000"}, "1 error occurred:\n\t* " + buf + "\n\n"},
      {{"-readbuffersize", "0"}, "2 errors occurred:\n\t* databasepath is a required field\n\t* " + buf + "\n\n"},
  };
  Scan scan;
  for (const Case& c : cases) {
    std::vector<std::string> args{"admin", "scan_broken_linktos"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = scan.Run(args);
    EXPECT_EQ(r.err, Err(c.err));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 1);
  }
  RunResult help = scan.Run({"admin", "scan_broken_linktos", "--help"});
  EXPECT_EQ(help.out.substr(0, 60), Colored("Usage: scan_broken_linktos [options]\n  Does a full scan").substr(0, 60));
  EXPECT_NE(help.out.find("(may consume a lot of memory)\x1b[0m\n"), std::string::npos);
  EXPECT_EQ(help.exitCode, 1);
}

TEST(ScanBrokenLinkTos, FindsStreamsThatBeginWithBrokenLinks) {
  Scan scan;
  std::vector<std::string> c0, c1, c2;
  c0.push_back(Event("orders", 2, "OrderCreated"));  // event 3: the smallest of orders
  c0.push_back(link("$valid", -1, "5@orders"));      // 5 >= 3: the target exists
  const std::string low = link("$low", -1, "2@orders");  // 2 < 3: gone
  c0.push_back(low);
  const std::string t0 = link("three", -1, "9@gone"), t1 = link("three", 0, "9@gone"), t2 = link("three", 1, "9@gone");
  c0.push_back(t0);
  c0.push_back(t1);
  c0.push_back(OtherRecord(1, 20));
  c1.push_back(t2);
  c1.push_back(Event("three", 2, "Normal"));  // event 3 ends the run of broken links
  c1.push_back(link("three", 3, "9@gone"));   // changes nothing any more
  int64_t only = 0;
  for (int i = 0; i < 5; ++i) {
    c1.push_back(link("only", i - 1, "0@gone"));
    only += size(c1.back());
  }
  c1.push_back(Event("normal-first", -1));
  c1.push_back(link("normal-first", 0, "1@gone"));
  c1.push_back(link("$bad1", -1, "abc"));
  c1.push_back(link("$bad2", -1, "x@orders"));
  c1.push_back(link("$bad2", 0, "1@gone"));
  // Version 0 reads its previous event number as signed: 0xFFFFFFFF is -1, so the event is 0.
  const std::string v0 = link("v0", -1, "1@gone", 0);
  // Other versions carry none: the event is 1.
  const std::string v2 = link("v2", 77, "1@gone", 2);
  const std::string comma = link("a,b", -1, "1@gone");
  c1.push_back(v0);
  c1.push_back(v2);
  // Names and data longer than what is queued for judging.
  const std::string longName(2000, 'L');
  const std::string longStream = link(longName, -1, "0@gone"), longData = link("$long", -1, "0@" + std::string(3000, 'z'));
  c1.push_back(longStream);
  c1.push_back(longData);
  c2.push_back(comma);
  c2.push_back(link("late", -1, "3@orders"));
  scan.WriteChunks({c0, c1, c2});

  RunResult result = scan.Scan_({"-readbuffersize", "1024"});
  std::string stamp;
  auto [safe, saved] = scan.Final(&stamp);
  EXPECT_EQ(result.out, Out("Processing chunk: chunk-000000.000000") + Out("Processing chunk: chunk-000001.000000") +
                       "Invalid linkTo event at stream: $bad1, event number: 0. Not truncating this stream from this "
                       "point on.\n"
                       "Invalid linkTo event at stream: $bad2, event number: 0. Could not parse linkTo event number "
                       "from data. Not truncating this stream from this point on.\n" +
                       Out("Processing chunk: chunk-000002.000000") + finalLines(stamp));
  EXPECT_EQ(result.err, kWarnText);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(sortedLines(safe),
            Csv(kSafeHeader, {{"$long", 1}, {"$low", 1}, {longName, 1}, {"a,b", 1}, {"only", 5}, {"three", 3},
                              {"v0", 1}, {"v2", 2}}));
  Rows want{{"$long", size(longData)}, {"$low", size(low)}, {longName, size(longStream)}, {"a,b", size(comma)},
            {"only", only}, {"three", size(t0) + size(t1) + size(t2)}, {"v0", size(v0)}, {"v2", size(v2)}};
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  EXPECT_EQ(saved, Csv(kSavedHeader, want));
}

// Without a listing there are no results; a saved state stays for a run with the right path.
TEST(ScanBrokenLinkTos, UnlistableDatabaseWritesNothingAndKeepsTheState) {
  Scan scan;
  std::filesystem::remove_all(scan.db.Dir());
  WriteFile(scan.root + "/scan_broken_linktos.state", "old");
  for (const char* resume : {"-enableresume=false", "-enableresume"}) {
    RunResult r = scan.Scan_({resume});
    EXPECT_EQ(r.out, "") << resume;
    EXPECT_EQ(r.err, kWarnText + Err("[error] failed to list database directory. details: open db: No such file or directory"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(scan.Files(".*").size(), 1u);
    EXPECT_EQ(ReadFile(scan.root + "/scan_broken_linktos.state"), "old");
  }
}

// A chunk that cannot be opened or read to its end is reported, the scan goes on and writes its
// results, and the run ends with exit code 1; data that is not a link is a finding, not a failure.
TEST(ScanBrokenLinkTos, ChunksThatCannotBeReadEndWithExitCodeOne) {
  const std::string first = link("t", -1, "0@gone"), second = link("t", 0, "0@gone");
  const int64_t at = 128 + size(first);  // file offset of the second record
  struct Case {
    const char* name;
    std::function<void(Scan&)> chunk1;
    std::string err;  // after the start warning
    Rows safe;
    int exitCode;
  };
  std::optional<Unopenable> held;
  const Case cases[] = {
      {"readable", [&](Scan& s) { s.db.WriteChunk(1, CompletedChunk(1, 1, {first, second})); }, "", {{"t", 2}}, 0},
      {"not a link", [&](Scan& s) { s.db.WriteChunk(1, CompletedChunk(1, 1, {link("t", -1, "none")})); }, "", {}, 0},
      {"unopenable", [&](Scan& s) { held.emplace(s.db.Path("chunk-000001.000000")); },
       "[error] unable to open file. details: open db/chunk-000001.000000: " + Unopenable::Reason(), {}, 1},
      {"record length above 256MB",
       [&](Scan& s) {
         std::string chunk = CompletedChunk(1, 1, {first, second});
         SetHugeLength(chunk, at);
         s.db.WriteChunk(1, chunk);
       },
       "[error] recordlen > 256MB, stopping scan of current chunk. this may indicate a corrupt chunk. pos = " +
           std::to_string(at) + ", recordlen = 268435457, chunk = db/chunk-000001.000000",
       {{"t", 1}}, 1},
      {"bad 7-bit length",
       [&](Scan& s) {
         std::string chunk = CompletedChunk(1, 1, {first, second});
         BreakSevenBitLength(chunk, at);
         s.db.WriteChunk(1, chunk);
       },
       "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt chunk. pos = " +
           std::to_string(at) + ", chunk = db/chunk-000001.000000. details: Bad 7-bit integer format",
       {{"t", 1}}, 1},
      {"shorter than a footer", [&](Scan& s) { s.db.WriteChunk(1, std::string(50, '\0')); },
       "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt chunk. pos = 128, "
       "chunk = db/chunk-000001.000000. details: the file is shorter than a chunk footer (50 bytes)",
       {}, 1},
  };
  for (const Case& c : cases) {
    Scan s;
    s.db.WriteChunk(0, CompletedChunk(0, 0, {Event("x", -1)}));
    c.chunk1(s);
    s.db.WriteChunk(2, UncompletedChunk(2, 2, {Event("x", 0)}));
    RunResult r = s.Scan_();
    auto [safe, saved] = s.Final();
    EXPECT_EQ(r.err, kWarnText + (c.err.empty() ? "" : Err(c.err))) << c.name;
    EXPECT_EQ(safe, Csv(kSafeHeader, c.safe)) << c.name;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
  }
}

// The record with its data length field set to value; the stream name and event type are short.
std::string withDataLength(std::string record, const std::string& stream, const std::string& type, uint32_t value) {
  PutU32(record, int64_t(4 + 32 + 1 + stream.size() + 40 + 1 + type.size()), value);
  return record;
}

// A data length that runs past its record matters only for a link that has to be judged: other
// records are left by their length and the chunk goes on; such a link is reported, ends its
// stream's run of broken links, and the run ends with exit code 1.
TEST(ScanBrokenLinkTos, DataLengthsPastTheRecordStopOnlyTheLinkThatNeedsThem) {
  Scan scan;
  const std::string t0 = link("t", -1, "0@gone"), t1 = link("t", 0, "0@gone"), v0 = link("v", -1, "0@gone");
  std::vector<std::string> records{
      t0,
      withDataLength(Event("o", -1), "o", "type", 0xFFFFFFF0u),  // a normal event: its data is never read
      Event("d", -1),
      withDataLength(link("d", 0, "0@gone"), "d", "$>", 0xFFFFFFF0u),  // stream d is decided already
      t1,
      v0,
  };
  const int64_t at = 128 + [&] {
    int64_t n = 0;
    for (const auto& r : records) n += size(r);
    return n;
  }();
  records.push_back(withDataLength(link("v", 0, "0@gone"), "v", "$>", 1000));
  records.push_back(link("v", 1, "0@gone"));
  scan.WriteChunks({records});
  RunResult result = scan.Scan_();
  std::string stamp;
  auto [safe, saved] = scan.Final(&stamp);
  EXPECT_EQ(result.out, Out("Processing chunk: chunk-000000.000000") + finalLines(stamp));
  EXPECT_EQ(result.err, kWarnText + Err("[error] failed to read the data of the linkTo event at stream: v, event number: 1. "
                                   "this may indicate a corrupt chunk. pos = " +
                                   std::to_string(at) +
                                   ", chunk = db/chunk-000000.000000. details: the data runs past the end of its "
                                   "record. Not truncating this stream from this point on."));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(sortedLines(safe), Csv(kSafeHeader, {{"t", 2}, {"v", 1}}));
  EXPECT_EQ(saved, Csv(kSavedHeader, {{"t", size(t0) + size(t1)}, {"v", size(v0)}}));
}

// Temporary files of saves that killed runs left are removed at the start of a run, one line
// each; what a running process made, what another name or kind of entry is, stays; a file of the
// shape earlier versions left, without a process id, is named and kept.
TEST(ScanBrokenLinkTos, RemovesWhatKilledSavesLeftBehind) {
  Scan scan;
  scan.WriteChunks({{link("t", -1, "0@gone")}});
  // Above the largest process id Linux gives, and not a multiple of four as every Windows process
  // id is: no process has it.
  const std::string dead = "4194311", alive = std::to_string(platform::CurrentProcessId());
  const std::string state = "scan_broken_linktos.state.";
  for (const std::string& name : {state + dead + "-abcd1234", state + dead + "-zz99zz99", state + alive + "-abcd1234",
                                  state + "abcd1234", state + dead + "-ABCD5678", state + dead + "-abcd123",
                                  "other.state." + dead + "-abcd1234"})
    WriteFile(scan.root + "/" + name, "partial state");
  std::filesystem::create_directory(scan.root + "/" + state + dead + "-dir12345");
  RunResult result = scan.Scan_({"-enableresume"});
  std::string stamp;
  scan.Final(&stamp);
  auto removed = [&](const std::string& name) {
    return Err("removed " + name + ", a temporary state file left by process " + dead + ", which is no longer running");
  };
  EXPECT_EQ(result.out, removed(state + dead + "-abcd1234") + removed(state + dead + "-zz99zz99") +
                       Out("Processing chunk: chunk-000000.000000") + finalLines(stamp));
  EXPECT_EQ(result.err, kWarnText + Err("[warn] " + state +
                                   "abcd1234 looks like the temporary file of a state save that did not finish, left "
                                   "by an earlier version: remove it once no scan runs in this directory"));
  EXPECT_EQ(result.exitCode, 0);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(scan.root)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"db", state + alive + "-abcd1234", state + "abcd1234", state + dead + "-ABCD5678",
                                         state + dead + "-abcd123", "other.state." + dead + "-abcd1234",
                                         state + dead + "-dir12345"}));
}

// 250 chunks: broken links in the first 200, many new streams in chunks 101 to 200. A file size
// limit lets the save after chunk 100 through and makes the one after chunk 200 fail, which
// stops the run where an interrupted run would have left its files; the resumed run must end
// with the results of an uninterrupted one.
TEST(ScanBrokenLinkTos, SavesEveryHundredChunksAndResumes) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit that stops the run is a Linux shell's";
#endif
  Scan scan;
  const std::string longName(100, 'n');
  for (uint32_t i = 0; i < 250; ++i) {
    std::vector<std::string> records;
    if (i < 100) {
      records.push_back(link("s" + std::to_string(i), -1, "0@gone"));
    } else if (i < 200) {
      for (int j = 0; j < 200; ++j) records.push_back(link(longName + std::to_string(i * 1000 + j), -1, "0@gone"));
    } else {
      records.push_back(Event("s" + std::to_string(i - 200), 0));
    }
    scan.db.WriteChunk(i, CompletedChunk(i, i, records));
  }
  auto name = [](uint32_t i) { return DbWriter::ChunkName(i); };
  const std::string partial = Out("Writing partial results to:  safe_truncate_before-incomplete.csv") +
                              Out("Writing partial results to:  space_saved_after_truncation-incomplete.csv");

  RunResult stopped = scan.RunAfter(FileSizeLimit(2048), {"admin", "scan_broken_linktos", "-databasepath", "db", "-enableresume"});
  std::string out;
  for (uint32_t i = 0; i < 200; ++i) out += Out("Processing chunk: " + name(i)) + (i == 99 ? partial : "");
  EXPECT_EQ(stopped.out, out);
  EXPECT_TRUE(std::regex_match(stopped.err, std::regex(std::regex_replace(kWarnText, std::regex(R"([\[\]\\().?])"), R"(\$&)") +
                                                        ".*could not write file: scan_broken_linktos\\.state\\. "
                                                        "details: .*File too large.*\n")))
      << stopped.err;
  EXPECT_EQ(stopped.exitCode, 1);
  // The files of the save after chunk 100, and no half-written state beside them.
  Rows first;
  for (int i = 0; i < 100; ++i) first.push_back({"s" + std::to_string(i), 1});
  EXPECT_EQ(sortedLines(ReadFile(scan.root + "/safe_truncate_before-incomplete.csv")),
            sortedLines(Csv(kNote + kSafeHeader, first)));
  // Saved space by value, then name: s0..s9 have shorter records than s10..s99.
  Rows saved;
  for (int i = 0; i < 100; ++i) saved.push_back({"s" + std::to_string(i), size(link("s" + std::to_string(i), -1, "0@gone"))});
  std::sort(saved.begin(), saved.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  EXPECT_EQ(ReadFile(scan.root + "/space_saved_after_truncation-incomplete.csv"), Csv(kNote + kSavedHeader, saved));
  EXPECT_EQ(scan.Files("scan_broken_linktos\\.state.+").size(), 0u);
  auto state = DecodeScanState(ReadFile(scan.root + "/scan_broken_linktos.state"));
  ASSERT_TRUE(state.ok()) << state.message();
  EXPECT_EQ(state->ChunkName, name(99));
  EXPECT_EQ(state->Streams.Size(), 100u);

  RunResult resumed = scan.Scan_({"-enableresume"});
  out.clear();
  for (uint32_t i = 0; i < 250; ++i) {
    out += Out((i < 100 ? "Skipping chunk: " : "Processing chunk: ") + name(i) + (i < 100 ? " (already processed)" : ""));
    if (i == 199) out += partial;
  }
  std::string stamp;
  auto results = scan.Final(&stamp);
  EXPECT_EQ(resumed.out, out + finalLines(stamp));
  EXPECT_EQ(resumed.err, kWarnText);
  EXPECT_EQ(resumed.exitCode, 0);
  for (const char* f : {"scan_broken_linktos.state", "safe_truncate_before-incomplete.csv",
                        "space_saved_after_truncation-incomplete.csv"})
    EXPECT_FALSE(scan.Exists(f)) << f;

  // A fresh run without resume ignores a damaged state file and deletes it at its end.
  WriteFile(scan.root + "/scan_broken_linktos.state", "damaged");
  RunResult fresh = scan.Scan_();
  auto uninterrupted = scan.Final(&stamp);
  EXPECT_EQ(fresh.exitCode, 0);
  EXPECT_EQ(sortedLines(results.first), sortedLines(uninterrupted.first));
  EXPECT_EQ(results.second, uninterrupted.second);
  EXPECT_FALSE(scan.Exists("scan_broken_linktos.state"));
  // Streams s0..s99 begin with one broken link each and are ended by a normal event 1.
  EXPECT_NE(uninterrupted.first.find("\r\ns7,1\r\n"), std::string::npos);
}

// Final results that cannot be written are reported with their files and the reason, and the run
// ends with exit code 1 keeping the state file and the partial results, from which a later run
// resumes. 101 chunks: a save after chunk 100 that fits a file size limit, then a last chunk of
// long-named streams whose final reports do not.
TEST(ScanBrokenLinkTos, FinalResultsThatCannotBeWrittenKeepWhatToResumeFrom) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit is a Linux shell's";
#endif
  Scan scan;
  for (uint32_t i = 0; i < 101; ++i) {
    std::vector<std::string> records;
    if (i < 100) {
      records.push_back(link("s" + std::to_string(i), -1, "0@gone"));
    } else {
      for (int j = 0; j < 300; ++j) records.push_back(link(std::string(100, 'n') + std::to_string(j), -1, "0@gone"));
    }
    scan.db.WriteChunk(i, CompletedChunk(i, i, records));
  }
  RunResult stopped = scan.RunAfter(FileSizeLimit(16), {"admin", "scan_broken_linktos", "-databasepath", "db", "-enableresume"});
  std::smatch found;
  ASSERT_TRUE(std::regex_search(stopped.out, found, std::regex(std::string("safe_truncate_before-(") + kStamp + ")")))
      << stopped.out;
  const std::string stamp = found[1];
  std::string out;
  for (uint32_t i = 0; i < 101; ++i) {
    out += Out("Processing chunk: " + DbWriter::ChunkName(i));
    if (i == 99)
      out += Out("Writing partial results to:  safe_truncate_before-incomplete.csv") +
             Out("Writing partial results to:  space_saved_after_truncation-incomplete.csv");
  }
  const std::string safeFile = "safe_truncate_before-" + stamp + ".csv",
                    savedFile = "space_saved_after_truncation-" + stamp + ".csv";
  EXPECT_EQ(stopped.out, out + Out("\nWriting final results to: " + safeFile) + Out("Writing final results to: " + savedFile));
  EXPECT_EQ(stopped.err,
            kWarnText +
                Err("[error] failed to write final results to " + safeFile + ". details: write " + safeFile +
                    ": File too large") +
                Err("[error] failed to write final results to " + savedFile + ". details: write " + savedFile +
                    ": File too large") +
                Err("[error] the final results could not be written, so the state file and partial results are kept"));
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_FALSE(scan.Exists(safeFile));
  EXPECT_FALSE(scan.Exists(savedFile));
  for (const char* f : {"scan_broken_linktos.state", "safe_truncate_before-incomplete.csv",
                        "space_saved_after_truncation-incomplete.csv"})
    EXPECT_TRUE(scan.Exists(f)) << f;

  RunResult resumed = scan.Scan_({"-enableresume"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.out.find(Out("Skipping chunk: chunk-000099.000000 (already processed)") +
                             Out("Processing chunk: chunk-000100.000000")),
            std::string::npos);
  auto [safe, saved] = scan.Final();
  Rows want;
  for (int i = 0; i < 100; ++i) want.push_back({"s" + std::to_string(i), 1});
  for (int j = 0; j < 300; ++j) want.push_back({std::string(100, 'n') + std::to_string(j), 1});
  EXPECT_EQ(sortedLines(safe), sortedLines(Csv(kSafeHeader, want)));
  EXPECT_FALSE(scan.Exists("scan_broken_linktos.state"));
}

// Runs a resumable scan of the database at dir (under the working directory) that stops on the
// state file after its save at chunk 100, as an interrupted run would, and returns the state it
// left. The database gets 200 chunks; the later ones hold enough streams that the second save
// exceeds the file size limit.
std::string interruptedState(Scan& scan, const std::string& dir) {
  DbWriter db(scan.root + "/" + dir);
  for (uint32_t i = 0; i < 200; ++i) {
    std::vector<std::string> records;
    if (i < 100) {
      records.push_back(link("a" + std::to_string(i), -1, "0@gone"));
    } else {
      for (int j = 0; j < 10; ++j) records.push_back(link(std::string(100, 'n') + std::to_string(i * 100 + j), -1, "0@gone"));
    }
    db.WriteChunk(i, CompletedChunk(i, i, records));
  }
  RunResult result = scan.RunAfter(FileSizeLimit(64), {"admin", "scan_broken_linktos", "-databasepath", dir, "-enableresume"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  return ReadFile(scan.root + "/scan_broken_linktos.state");
}

// One working directory, two databases: a state is resumed only by a scan of the database it was
// saved for, however that database's path is written.
TEST(ScanBrokenLinkTos, ResumesTheSameDirectoryTypedInAnotherCase) {
#ifndef _WIN32
  GTEST_SKIP() << "the letter case of a path names another directory here";
#endif
  Scan scan;
  scan.WriteChunks({{Event("a", -1)}, {Event("b", -1)}, {Event("c", -1)}});
  // The state of a scan of the database as its directory was typed one way, stopped after the
  // first chunk.
  scanState saved;
  saved.Origin = OriginOf(scan.root + "/db", {"chunk-000000.000000", "chunk-000001.000000", "chunk-000002.000000"});
  saved.ChunkName = "chunk-000000.000000";
  WriteFile(scan.root + "/scan_broken_linktos.state", EncodeScanState(saved));
  std::string upper = scan.root + "/DB";
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c == '/' ? '\\' : std::toupper(c); });
  RunResult result = scan.Run({"admin", "scan_broken_linktos", "-databasepath", upper, "-enableresume"});
  EXPECT_EQ(result.err, kWarnText);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find(Out("Skipping chunk: chunk-000000.000000 (already processed)") +
                       Out("Processing chunk: chunk-000001.000000")),
            std::string::npos)
      << result.out;
  (void)scan.Final();
}

TEST(ScanBrokenLinkTos, ResumesOnlyTheDatabaseTheStateBelongsTo) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit that interrupts the first run is a Linux shell's";
#endif
  Scan scan;
  const std::string stateA = interruptedState(scan, "db");
  auto state = DecodeScanState(stateA);
  ASSERT_TRUE(state.ok()) << state.message();
  ASSERT_EQ(state->ChunkName, "chunk-000099.000000");
  const std::string pathA = std::filesystem::canonical(scan.root + "/db").generic_string();

  // Another database: three chunks, one stream beginning with a broken link.
  const std::string b0 = link("b", -1, "0@gone");
  auto writeOther = [&](const std::string& dir, char headerByte) {
    DbWriter other(scan.root + "/" + dir);
    std::string chunk = CompletedChunk(0, 0, {b0});
    chunk[20] = headerByte;  // a byte of the header the tools do not interpret: another chunk identity
    other.WriteChunk(0, chunk);
    other.WriteChunk(1, CompletedChunk(1, 1, {Event("x", -1)}));
    other.WriteChunk(2, UncompletedChunk(2, 2, {Event("b", 0)}));
  };
  const std::string fresh = Out("Processing chunk: chunk-000000.000000") + Out("Processing chunk: chunk-000001.000000") +
                            Out("Processing chunk: chunk-000002.000000");
  auto expectFreshScanOfOther = [&](const RunResult& result, const std::string& warning) {
    std::string stamp;
    auto [safe, saved] = scan.Final(&stamp);
    EXPECT_EQ(result.out, fresh + finalLines(stamp));
    EXPECT_EQ(result.err, kWarnText + Err(warning));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(safe, Csv(kSafeHeader, {{"b", 1}}));
    EXPECT_EQ(saved, Csv(kSavedHeader, {{"b", size(b0)}}));
    EXPECT_FALSE(scan.Exists("scan_broken_linktos.state"));
  };

  writeOther("other", '\x01');
  const std::string pathB = std::filesystem::canonical(scan.root + "/other").generic_string();
  expectFreshScanOfOther(scan.Run({"admin", "scan_broken_linktos", "-databasepath", "other", "-enableresume"}),
                         "[warn] scan_broken_linktos.state holds the state of a scan of " + pathA + ", not of " + pathB +
                             ": it is ignored and the scan starts from the first chunk");

  // Another database moved to the first one's path: its first chunk tells it apart.
  WriteFile(scan.root + "/scan_broken_linktos.state", stateA);
  std::filesystem::rename(scan.root + "/db", scan.root + "/db-a");
  writeOther("db", '\x02');
  expectFreshScanOfOther(scan.Scan_({"-enableresume"}),
                         "[warn] scan_broken_linktos.state holds the state of a scan of another database at " + pathA +
                             " (its first chunk differs): it is ignored and the scan starts from the first chunk");

  // The first database back in place, named by another path to the same directory: resumed.
  WriteFile(scan.root + "/scan_broken_linktos.state", stateA);
  std::filesystem::remove_all(scan.root + "/db");
  std::filesystem::rename(scan.root + "/db-a", scan.root + "/db");
  RunResult resumed = scan.Run({"admin", "scan_broken_linktos", "-databasepath", scan.root + "/other/../db", "-enableresume"});
  EXPECT_EQ(resumed.err, kWarnText);
  EXPECT_EQ(resumed.exitCode, 0);
  EXPECT_NE(resumed.out.find(Out("Skipping chunk: chunk-000099.000000 (already processed)") +
                             Out("Processing chunk: chunk-000100.000000")),
            std::string::npos);
  auto [safe, saved] = scan.Final();
  EXPECT_NE(safe.find("\r\na0,1\r\n"), std::string::npos);
  EXPECT_EQ(safe.find("\r\nb,"), std::string::npos);
}

scanState stateOf(const std::string& chunkName, const std::vector<std::pair<std::string, StreamScan>>& streams) {
  scanState st;
  st.ChunkName = chunkName;
  for (const auto& [name, value] : streams) st.Streams.Upsert(name).value = value;
  return st;
}

TEST(ScanBrokenLinkTos, ResumesWithTheStoredMaps) {
  Scan scan;
  const std::string later = link("t", 0, "0@gone");
  scan.WriteChunks({{Event("x", -1)}, {Event("x", 0)}, {later, link("u", -1, "3@orders")}});
  scanState st = stateOf("chunk-000001.000000", {{"t", {0, 1, 50, false, true}}, {"orders", {3, 0, 0, true, false}}});
  st.Origin = OriginOf(scan.db.Dir(), {"chunk-000000.000000", "chunk-000001.000000", "chunk-000002.000000"});
  struct Case {
    std::string chunkName;
    int skipped;
    Rows safe, saved;
  };
  const Case cases[] = {
      {"chunk-000001.000000", 2, {{"t", 2}}, {{"t", 50 + size(later)}}},
      {"chunk-000009.000000", 3, {{"t", 1}}, {{"t", 50}}},  // gone: every chunk is passed over
  };
  for (const Case& c : cases) {
    st.ChunkName = c.chunkName;
    WriteFile(scan.root + "/scan_broken_linktos.state", EncodeScanState(st));
    RunResult r = scan.Scan_({"-enableresume"});
    std::string stamp;
    auto [safe, saved] = scan.Final(&stamp);
    std::string out;
    for (int i = 0; i < 3; ++i)
      out += Out(i < c.skipped ? "Skipping chunk: " + DbWriter::ChunkName(i) + " (already processed)"
                               : "Processing chunk: " + DbWriter::ChunkName(i));
    EXPECT_EQ(r.out, out + finalLines(stamp)) << c.chunkName;
    EXPECT_EQ(r.err, kWarnText);
    EXPECT_EQ(safe, Csv(kSafeHeader, c.safe));
    EXPECT_EQ(saved, Csv(kSavedHeader, c.saved));
    EXPECT_FALSE(scan.Exists("scan_broken_linktos.state"));
  }
}

TEST(ScanBrokenLinkTos, StateFileThatCannotBeReadStopsTheRun) {
  const std::string good = EncodeScanState(stateOf("chunk-000000.000000", {{"t", {0, 1, 50, false, true}}}));
  const std::string readStop = Err(
      "[error] could not open file: scan_broken_linktos.state for reading. please make sure you have permissions to "
      "read from the current directory");
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string err;
  };
  const Case cases[] = {
      {"flipped byte", [&](const std::string& p) { std::string b = good; FlipByte(b, 20); WriteFile(p, b); }, kDecodeStop},
      {"cut short", [&](const std::string& p) { WriteFile(p, good.substr(0, good.size() - 1)); }, kDecodeStop},
      {"empty", [&](const std::string& p) { WriteFile(p, ""); }, kDecodeStop},
      // Linux opens a directory and fails to read it; Windows does not open it.
#ifdef _WIN32
      {"a directory", [&](const std::string& p) { std::filesystem::create_directory(p); }, readStop},
#else
      {"a directory", [&](const std::string& p) { std::filesystem::create_directory(p); }, kDecodeStop},
#endif
      {"unopenable", nullptr, readStop},
  };
  for (const Case& c : cases) {
    Scan s;
    s.WriteChunks({{Event("x", -1)}});
    std::optional<Unopenable> unopenable;
    if (c.make) c.make(s.root + "/scan_broken_linktos.state");
    else unopenable.emplace(s.root + "/scan_broken_linktos.state");
    RunResult r = s.Scan_({"-enableresume"});
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, kWarnText + c.err) << c.name;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(s.root + "/scan_broken_linktos.state")));
    EXPECT_TRUE(s.Files(".*\\.csv").empty());
  }
}

}  // namespace
}  // namespace vantry::test
