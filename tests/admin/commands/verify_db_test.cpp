// admin verify_db run as a subprocess over small databases made by the test database writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/db_writer.h"
#include "support/run_cli.h"

namespace vantry::test {
namespace {

// Builds a small database in a temporary directory, damages it in a chosen way, runs `admin
// verify_db` on it and compares the complete standard output, standard error, log file and exit
// code. Database makes the healthy files and offers the output expected for them; Want collects
// the expected text piece by piece, in the order the tool writes it. Tests change the files
// through the database writer, adjust the Want to match and hand both to expectRun. A few call the
// tool directly and search its output for single lines.
const std::string kPass = "\x1b[1;32m \u221a\n\x1b[0m";
const std::string kFail = "\x1b[1;31m X\n\x1b[0m";
const std::string kWarn = "\x1b[1;33m ?\n\x1b[0m";
// A position in the log divided by this gives the chunk number, and the remainder plus the
// 128-byte chunk header gives the offset in the file. The size is 268435456, so 536875008 is chunk
// 2 with remainder 4096, file offset 4224.
const int64_t kChunk = kChunkSize;

// What one run should write to standard output, standard error and the log file.
struct Want {
  // The three streams are kept apart, so the order of calls matters only within each one: an item
  // and its error may be added either way round.
  std::string out, err, log;

  Want& heading(const std::string& text) {
    out += "\x1b[1;34m\n" + text + "\n\x1b[0m";
    return *this;
  }
  // The mark ends the line, since kPass, kFail and kWarn each contain the newline.
  Want& item(const std::string& name, const std::string& mark) {
    out += name + mark;
    return *this;
  }
  // Adds the message in both places it must appear: coloured and without a date on standard error,
  // plain and dated in the log. "<date>" is what MaskLogDates puts in place of the real time.
  Want& error(const std::string& message) {
    err += "\x1b[1;31m[error] " + message + "\n\x1b[0m";
    log += "<date> [error] " + message + "\n";
    return *this;
  }
  Want& warning(const std::string& message) {
    err += "\x1b[1;33m[warning] " + message + "\n\x1b[0m";
    log += "<date> [warning] " + message + "\n";
    return *this;
  }
  // Begins the expected output of a run that found a last chunk. Runs that fail before that use
  // heading() and error() themselves.
  Want& lastChunk(int64_t n) {
    return heading("Finding last chunk number").item("Last chunk number: " + std::to_string(n), kPass);
  }
  // Sets only the marks. A test that passes kFail or kWarn has to add the matching message itself.
  Want& checkpoints(const std::string& writer = kPass, const std::string& chaser = kPass,
                    const std::string& truncate = kPass) {
    return heading("Verifying integrity of checkpoints")
        .item("writer.chk checkpoint", writer)
        .item("chaser.chk checkpoint", chaser)
        .item("truncate.chk checkpoint", truncate);
  }
  // The closing line is the same green text for good and damaged databases. Leave it out for a run
  // that stops early.
  Want& done() {
    out += "\x1b[1;32m\nVerification complete. Please check the verify_db.error.log file to see if there are any "
           "errors.\n\x1b[0m";
    return *this;
  }
};

// Each byte becomes two digits, high half first, so 0xAB gives "ab". The loop takes unsigned char
// because a negative char would shift to a negative table index. The braces matter as well: they
// make a string of two characters, where parentheses would mean a count and a fill character.
std::string hexOf(const std::string& bytes) {
  static const char* h = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{h[c >> 4], h[c & 15]};
  return out;
}

// The size covers the whole framed record, including the 4-byte length before it and the one after
// it. A record of 3596 bytes therefore stores the length 3588. The data is one repeated letter, so
// the content is the same in each run.
std::string recordOfSize(int64_t size, const std::string& stream = "s") {
  Prepare prepare;
  prepare.stream = stream;
  prepare.data = "";
  int64_t base = int64_t(PrepareRecord(prepare).size());
  prepare.data.assign(size_t(size - base), 'd');
  return PrepareRecord(prepare);
}

// A healthy database under root/db: chunks 0 and 1 completed, chunk 2 the last (uncompleted),
// checkpoints at the end of the last record, an index map naming two PTables.
struct Database {
  // Must stay ahead of `db`: members are initialised in the order of declaration, and the writer's
  // directory is built from this path.
  std::string root = MakeTempDir("verify-db");
  DbWriter db{root + "/db"};
  int64_t end = 0;  // the writer checkpoint

  Database() {
    db.WriteChunk(0, CompletedChunk(0, 0, {recordOfSize(300, "a"), OtherRecord(1, 20)}));
    db.WriteChunk(1, CompletedChunk(1, 1, {recordOfSize(200, "b")}));
    ChunkWriter last(2);
    // The two records of 500 and 3596 bytes add up to 4096, so the chunk's data ends at file
    // offset 4224. The checkpoint cases use these numbers when they edit the second record, which
    // starts at 128 + 500 = 628.
    last.Append(recordOfSize(500, "c"));
    last.Append(recordOfSize(4096 - 500, "c"));
    end = last.EndPosition();
    db.WriteChunk(2, last.Finish(false));
    // The writer and chaser checkpoints are equal, so damage to the last record makes both fail.
    // The -1 for truncate means that nothing is to be cut and gives no warning.
    db.WriteCheckpoints(end, end, -1);
    db.WritePTable("p1", std::string(100, '1'));
    db.WritePTable("p2", std::string(50, '2'));
    // The index checkpoints point at the end of the first record of chunk 2.
    WriteIndex(2 * kChunkSize + 500, 2 * kChunkSize + 500, {"p1", "p2"});
  }

  // Replaces the index map but writes no PTable files, so the names passed must exist already
  // unless a test wants them missing. Tests that remove or rewrite chunk 2 call this to move the
  // two positions elsewhere.
  void WriteIndex(int64_t prepare, int64_t commit, const std::vector<std::string>& ptables) {
    std::vector<PTableEntry> entries;
    for (const auto& p : ptables) entries.push_back({0, 0, p});
    db.WriteIndexMap(IndexMapText(2, prepare, commit, entries));
  }

  // Covers only the last chunk number and the checkpoints. The caller adds the chunk section, the
  // index section and done(), which lets a test replace or skip any of them.
  Want Healthy() const { return Want().lastChunk(2).checkpoints(); }
  // Appends to the Want it is given and returns the same object, so the calls can be chained.
  static Want& Chunks(Want& w, const std::vector<std::pair<std::string, std::string>>& items) {
    w.heading("Verifying integrity of chunks");
    for (const auto& [name, mark] : items) w.item(name, mark);
    return w;
  }
  static Want& HealthyChunks(Want& w) {
    return Chunks(w, {{"chunk-000000.000000", kPass}, {"chunk-000001.000000", kPass}, {"chunk-000002.000000", kPass}});
  }
  static Want& IndexHeading(Want& w) { return w.heading("Verifying integrity of index files"); }
  // Expects both PTables of the constructor, so it does not fit a test that wrote an index map
  // with other names.
  static Want& HealthyIndex(Want& want) {
    return IndexHeading(want)
        .item("indexmap", kPass)
        .item("indexmap prepare checkpoint", kPass)
        .item("indexmap commit checkpoint", kPass)
        .item("p1", kPass)
        .item("p2", kPass);
  }

  // Runs inside root with the relative path "db". The messages then contain "db/..." and not the
  // name of the temporary directory, and the log lands in root.
  RunResult Run(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"admin", "verify_db", "-databasepath", "db"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.cwd = root;
    return RunCli(args, options);
  }
  std::string Log() const { return MaskLogDates(ReadFile(root + "/verify_db.error.log")); }
};

// Compares the whole log and not just the lines of this run. A second call on the same Database
// has to expect the lines of the first one too.
void expectRun(const Database& db, const Want& want, int exitCode, std::vector<std::string> extra = {}) {
  RunResult result = db.Run(std::move(extra));
  EXPECT_EQ(result.out, want.out);
  EXPECT_EQ(result.err, want.err);
  EXPECT_EQ(db.Log(), want.log);
  EXPECT_EQ(result.exitCode, exitCode);
}

TEST(VerifyDb, HealthyDatabasePasses) {
  Database db;
  Want want = db.Healthy();
  Database::HealthyChunks(want);
  Database::HealthyIndex(want).done();
  expectRun(db, want, 0);
}

// A backup that admin backup keeps in a directory is a database directory: verify_db checks it
// as it checks the database, and finds damage made to the copy alone.
TEST(VerifyDb, ChecksABackupDirectoryMadeByAdminBackup) {
  // The Want made for the source database also fits the copy, since a passing run prints file
  // names without their directory.
  Database d;
  RunOptions o;
  o.cwd = d.root;
  RunResult backup = RunCli({"admin", "backup", "-databasesource", "db", "-databasedestination", "backup", "-y"}, o);
  ASSERT_EQ(backup.exitCode, 0) << backup.out << backup.err;
  Want w = d.Healthy();
  Database::HealthyChunks(w);
  Database::HealthyIndex(w).done();
  RunResult r = RunCli({"admin", "verify_db", "-databasepath", "backup"}, o);
  EXPECT_EQ(r.out, w.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);

  // Byte 200 lies within the 200-byte record that starts at offset 128, so the hash at the end of
  // the chunk no longer matches. The source is untouched, and the path in the message shows that
  // the copy was read.
  FlipFileByte(d.root + "/backup/chunk-000001.000000", 200);
  r = RunCli({"admin", "verify_db", "-databasepath", "backup"}, o);
  EXPECT_NE(r.err.find("MD5 checksum error for chunk: backup/chunk-000001.000000."), std::string::npos) << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

TEST(VerifyDb, SampleDatabasePasses) {
  // The sample database lies in the source tree. Running from a temporary directory keeps the log
  // file out of it.
  std::string cwd = MakeTempDir();
  RunOptions options;
  options.cwd = cwd;
  RunResult result = RunCli({"admin", "verify_db", "-databasepath", std::string(VANTRY_SOURCE_DIR) + "/examples/sample-db"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find(kFail), std::string::npos);
  EXPECT_EQ(result.out.find(kWarn), std::string::npos);
  // The ending ".000001" marks a later version of a chunk file, so this also shows that chunk
  // files with a version above 0 are found and pass.
  EXPECT_NE(result.out.find("chunk-000000.000001" + kPass), std::string::npos);
}

TEST(VerifyDb, OptionsAndHelp) {
  std::string help =
      "Usage: verify_db [options]\n  Verify the integrity of an Vantry database.\nOptions:\n  -databasepath          "
      "     The path to the Vantry database directory on disk\n  -indexpath                  The path to the Vantry "
      "index directory on disk  (default: databasepath/index)\n  -skipdbverify               Skip database "
      "verification (default: false)\n  -skipindexverify            Skip index verification (default: false)\n  "
      "-treatwarningsaserrors      Treat warnings as errors (default: false)\n\nAn output file called "
      "'verify_db.error.log' will be written to the current working directory.";
  std::string cwd = MakeTempDir();
  RunOptions options;
  options.cwd = cwd;
  RunResult result = RunCli({"admin", "verify_db"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("1 error occurred:\n\t* databasepath is a required field\n\n") + "\n");
  EXPECT_EQ(result.out, "");
  // Missing options must be reported before the log file is opened, so a mistyped command leaves
  // no file behind.
  EXPECT_FALSE(std::filesystem::exists(cwd + "/verify_db.error.log"));

  result = RunCli({"admin", "verify_db", "-databasepath", "db", "-x"}, options);
  EXPECT_EQ(result.exitCode, 1);
  // An unknown flag splits the output: the error goes to standard error and the coloured help to
  // standard output. An explicit --help writes the help to standard error without colour. The exit
  // code is 1 both times.
  EXPECT_EQ(result.err, "flag provided but not defined: -x\n");
  EXPECT_EQ(result.out, Colored(help) + "\n");

  result = RunCli({"admin", "--help", "verify_db"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, help + "\n");
}

TEST(VerifyDb, NoChunks) {
  Database db2;
  std::filesystem::remove_all(db2.db.Dir());
  std::filesystem::create_directories(db2.db.Dir() + "/chunk-000000.000000");  // a directory is no chunk
  // The ending keeps this file from counting as a chunk. Together with the directory above, it
  // leaves a database directory that is not empty but holds no chunk.
  db2.db.WriteFile("chunk-000001.000000.tmp", "x");
  Want want;
  // The run ends at the first heading, so no further section and no closing line is expected.
  want.heading("Finding last chunk number").error("No chunks found in: db. Are you sure it's the correct path?");
  expectRun(db2, want, 1);

  std::filesystem::remove_all(db2.db.Dir());
  Want listing;
  listing.heading("Finding last chunk number")
      .error("Failed to list database directory. details: open db: No such file or directory");
  listing.log = want.log + listing.log;  // after the first run's line
  expectRun(db2, listing, 1);
}

TEST(VerifyDb, Checkpoints) {
  // `setup` damages a new database, the three marks say how each checkpoint is shown, and
  // `messages` adds the text for standard error and the log. `chunks` is filled only when a setup
  // renames chunk files; left empty, it stands for the healthy list.
  struct Case {
    const char* name;
    std::function<void(Database&)> setup;
    std::string writer, chaser, truncate;
    std::function<void(Want&, const Database&)> messages;
    int exitCode;
    std::vector<std::pair<std::string, std::string>> chunks = {};
  } cases[] = {
      {"writer outside the last chunk",
       [](Database& d) { d.db.WriteCheckpoint("writer.chk", kChunk + 100); }, kFail, kPass, kPass,
       [](Want& w, const Database&) {
         // 268435456 + 100 lies in chunk 1. The writer checkpoint has to be in the last chunk, so
         // being in an earlier one is already an error.
         w.error("It appears that the writer.chk checkpoint is invalid. the checkpoint value: 268435556 is pointing "
                 "to chunk number: 1 which is not equal to the last chunk number: 2");
       },
       1},
      {"chaser beyond the last chunk",
       [](Database& d) { d.db.WriteCheckpoint("chaser.chk", 3 * kChunk); }, kPass, kFail, kPass,
       [](Want& w, const Database&) {
         // 3 * 268435456 is the first position of chunk 3. The chaser may lag behind in an earlier
         // chunk, as the next case shows, but may not be ahead of the last one.
         w.error("It appears that the chaser.chk checkpoint is invalid. the checkpoint value: 805306368 is pointing "
                 "to chunk number: 3 which is larger than the last chunk number: 2");
       },
       1},
      // The record 200 + 8 bytes into chunk 1's data area ends there.
      {"chaser in an earlier chunk", [](Database& d) { d.db.WriteCheckpoint("chaser.chk", kChunk + 200); }, kPass,
       kPass, kPass, [](Want&, const Database&) {}, 0},
      {"prefix differs from suffix",
       [](Database& d) { EditFile(d.db.Path("chunk-000002.000000"), [](std::string& c) { BreakPrefix(c, 628, 7); }); },
       kFail, kFail, kPass,
       [](Want& w, const Database&) {
         // Both checkpoints stand at the end of the damaged record, so each gives its own error,
         // writer first. The suffix is intact and says 3588, that is 3596 less the two 4-byte
         // length fields.
         for (const char* n : {"writer.chk", "chaser.chk"})
           w.error(std::string("It appears that the ") + n +
                   " checkpoint is invalid. checkpoint value: 536875008 / chunk number: 2 / chunk offset: 4224. The "
                   "prefix length: 7 of the last record does not match its suffix length: 3588");
       },
       1},
      {"suffix before the file start",
       [](Database& d) {
         // Offset 4220 holds the last four bytes before the checkpoint at 4224, which are the
         // record's suffix length. A length of 5000 would put the start of the record before the
         // start of the file.
         EditFile(d.db.Path("chunk-000002.000000"), [](std::string& c) { PutU32(c, 4220, 5000); });
       },
       kFail, kFail, kPass,
       [](Want& w, const Database&) {
         for (const char* n : {"writer.chk", "chaser.chk"})
           w.error(std::string("It appears that the ") + n +
                   " checkpoint is invalid. checkpoint value: 536875008 / chunk number: 2 / chunk offset: 4224. The "
                   "last record has an invalid suffix length: 5000");
       },
       1},
      {"chunk of the checkpoint scavenged",
       [](Database& d) {
         // Gives chunk 1 the name of a later version with unchanged content, and moves the chaser
         // to a position that was valid in it. Only the file name ending in .000000 is tried, so
         // the result is a warning and not an error.
         std::filesystem::rename(d.db.Path("chunk-000001.000000"), d.db.Path("chunk-000001.000001"));
         d.db.WriteCheckpoint("chaser.chk", kChunk + 200);
       },
       kPass, kWarn, kPass,
       [](Want& w, const Database&) {
         w.warning("Could not open chunk chunk-000001.000000 to verify integrity of chaser.chk checkpoint. this may "
                   "mean that the checkpoint is invalid or the chunk file is scavenged. verifying checkpoints in "
                   "scavenged files is not currently supported.");
       },
       0,
       {{"chunk-000000.000000", kPass}, {"chunk-000001.000001", kPass}, {"chunk-000002.000000", kPass}}},
      {"missing checkpoint file", [](Database& d) { std::filesystem::remove(d.db.Path("writer.chk")); }, kFail, kPass,
       kPass,
       [](Want& w, const Database&) {
         // The path is printed as it was given on the command line, relative to the working
         // directory.
         w.error("failed to read checkpoint file: db/writer.chk. details: open db/writer.chk: No such file or "
                 "directory");
       },
       1},
      {"truncate set", [](Database& d) { d.db.WriteCheckpoint("truncate.chk", 0); }, kPass, kPass, kWarn,
       [](Want& w, const Database&) {
         w.warning("Truncate checkpoint is set to 0. data will be truncated from the end of transaction log up to "
                   "this position when database starts up.");
       },
       0},
      // Negative positions split toward zero: chunk 0, offset -300, before the file's start.
      {"negative chaser", [](Database& d) { d.db.WriteCheckpoint("chaser.chk", -300); }, kPass, kFail, kPass,
       [](Want& w, const Database&) {
         // -300 / 268435456 is 0 in integer division, and -300 plus the 128-byte header gives the
         // offset -172 shown in the message.
         w.error("It appears that the chaser.chk checkpoint is invalid. checkpoint value: -300 / chunk number: 0 / "
                 "chunk offset: -172. The last record has an invalid suffix length: 0");
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so no damage and no log line carries over to the next.
    Database d;
    c.setup(d);
    Want w = Want().lastChunk(2).checkpoints(c.writer, c.chaser, c.truncate);
    c.messages(w, d);
    if (c.chunks.empty())
      Database::HealthyChunks(w);
    else
      Database::Chunks(w, c.chunks);
    Database::HealthyIndex(w).done();
    // The explicit "=false" must act as if the option were absent, so these runs also test that
    // form of a flag.
    expectRun(d, w, c.exitCode, {"-skipdbverify=false"});
  }
}

TEST(VerifyDb, WarningsAsErrors) {
  Database d;
  // Uses the one checkpoint that gives a warning and no error, so the exit code depends on the
  // option alone.
  d.db.WriteCheckpoint("truncate.chk", 0);
  EXPECT_EQ(d.Run().exitCode, 0);
  EXPECT_EQ(d.Run({"-treatwarningsaserrors"}).exitCode, 1);
}

TEST(VerifyDb, ChunkContinuityAndHashes) {
  Database db2;
  // Chunks 0 and 1, then 4: one continuity error, two missing chunks, and 5 is expected next.
  db2.db.WriteChunk(4, CompletedChunk(4, 4, {recordOfSize(100)}));
  db2.db.WriteChunk(5, CompletedChunk(5, 5, {recordOfSize(100)}));
  // A header whose start number disagrees with its name.
  db2.db.WriteChunk(6, CompletedChunk(7, 7, {recordOfSize(100)}));
  // Byte 150 lies inside the record of chunk 1, so its header stays valid and only the hash fails.
  FlipFileByte(db2.db.Path("chunk-000001.000000"), 150);
  // Chunk 8 is last: damage there passes, since it is never hashed.
  db2.db.WriteChunk(8, UncompletedChunk(8, 8, {recordOfSize(100)}));
  FlipFileByte(db2.db.Path("chunk-000008.000000"), 150);
  std::filesystem::remove(db2.db.Path("chunk-000002.000000"));
  // Read after the flip: its last 16 bytes are still the old hash, and the rest gives the actual
  // one.
  std::string chunk1 = ReadFile(db2.db.Path("chunk-000001.000000"));
  // Chunk 2, where the checkpoints stood, has just been removed. They move to the new last chunk,
  // and the index positions follow on the next line.
  db2.db.WriteCheckpoints(8 * kChunk + 108, 8 * kChunk + 108);
  db2.WriteIndex(8 * kChunk + 108, 8 * kChunk + 108, {});

  Want want = Want().lastChunk(8).checkpoints();
  want.heading("Verifying integrity of chunks").item("chunk-000000.000000", kPass);
  want.error("MD5 checksum error for chunk: db/chunk-000001.000000. Expected checksum: " +
          hexOf(chunk1.substr(chunk1.size() - 16)) +
          " Actual checksum: " + Md5Hex(chunk1.substr(0, chunk1.size() - 16)) + ".");
  want.item("chunk-000001.000000", kFail);
  // After chunk 1 the next start expected is 2. Finding 4 gives one continuity error, then one
  // line each for 2 and 3.
  want.error("Chunk continuity error for chunk: chunk-000004.000000. Expected chunk start number: 2 but found: 4.")
      .error("It appears that the following chunk is missing: 2.")
      .error("It appears that the following chunk is missing: 3.");
  want.item("chunk-000004.000000", kFail).item("chunk-000005.000000", kPass);
  // The number in the header is checked against the file name and then against the sequence, so
  // one wrong header gives two errors and a missing chunk. The count goes on from the header's 7,
  // which is why chunk 8 passes afterwards.
  want.error("The chunk: chunk-000006.000000 has unexpected chunk start number: 7 instead of 6.")
      .error("Chunk continuity error for chunk: chunk-000006.000000. Expected chunk start number: 6 but found: 7.")
      .error("It appears that the following chunk is missing: 6.");
  want.item("chunk-000006.000000", kFail).item("chunk-000008.000000", kPass);
  Database::IndexHeading(want)
      .item("indexmap", kPass)
      .item("indexmap prepare checkpoint", kPass)
      .item("indexmap commit checkpoint", kPass);
  want.done();
  expectRun(db2, want, 1);
}

TEST(VerifyDb, ScavengedChunksAndLowerBound) {
  // Starts from the healthy files and replaces them all, so that the sequence holds one chunk file
  // covering several numbers and two versions of another.
  Database db2;
  std::filesystem::remove(db2.db.Path("chunk-000000.000000"));
  std::filesystem::remove(db2.db.Path("chunk-000001.000000"));
  // chunk-000000.000001 covers chunks 0 to 3, then chunk 4; then a stale copy of chunk 4
  // (end 4 < expected 5) and chunk 5, the last.
  db2.db.WriteChunk(0, CompletedChunk(0, 3, {recordOfSize(100)}), 1);
  db2.db.WriteChunk(4, CompletedChunk(4, 4, {recordOfSize(100)}));
  db2.db.WriteChunk(4, CompletedChunk(4, 4, {recordOfSize(100)}), 1);
  db2.db.WriteChunk(5, UncompletedChunk(5, 5, {recordOfSize(100)}));
  std::filesystem::remove(db2.db.Path("chunk-000002.000000"));
  // The last chunk is now 5 and its only record is 100 bytes long, so both checkpoints point at
  // that record's end.
  db2.db.WriteCheckpoints(5 * kChunk + 100, 5 * kChunk + 100);
  Want want = Want().lastChunk(5).checkpoints();
  Database::Chunks(want, {{"chunk-000000.000001", kPass}, {"chunk-000004.000000", kPass}});
  // Chunk file 0 covers 0 to 3 and the first file of chunk 4 brings the expected start to 5. The
  // second version of chunk 4 therefore starts one too low.
  want.error("Chunk continuity error for chunk: chunk-000004.000001. Expected chunk start number: 5 but found: 4.");
  want.item("chunk-000004.000001", kFail);
  // A chunk that ends below the expected number does not set the count back; the count goes up by
  // one instead, from 5 to 6. Chunk 5 then counts as too low in its turn and moves it on to 7.
  want.warning("Next expected chunk number lower bound violated, adjusting next expected chunk number to: 6.");
  want.error("Chunk continuity error for chunk: chunk-000005.000000. Expected chunk start number: 6 but found: 5.");
  want.item("chunk-000005.000000", kFail);
  want.warning("Next expected chunk number lower bound violated, adjusting next expected chunk number to: 7.");
  want.heading("Verifying integrity of index files").item("indexmap", kPass);
  // The index map still names positions in the removed chunk 2.
  want.item("indexmap prepare checkpoint", kWarn)
      .warning("Could not open chunk chunk-000002.000000 to verify integrity of indexmap prepare checkpoint. this may "
               "mean that the checkpoint is invalid or the chunk file is scavenged. verifying checkpoints in "
               "scavenged files is not currently supported.");
  want.item("indexmap commit checkpoint", kWarn)
      .warning("Could not open chunk chunk-000002.000000 to verify integrity of indexmap commit checkpoint. this may "
               "mean that the checkpoint is invalid or the chunk file is scavenged. verifying checkpoints in "
               "scavenged files is not currently supported.");
  // The PTable checks depend only on the files in the index directory, so they pass although the
  // chunk the index map points into is gone.
  want.item("p1", kPass).item("p2", kPass).done();
  expectRun(db2, want, 1);
}

TEST(VerifyDb, DamagedChunkFilesDoNotStopTheRun) {
  // Completed chunks cut short, emptied, made of garbage or a FIFO: each is an error, never a
  // crash or a hang.
  Database db2;
  // Three bytes are too few for a header or a 16-byte hash. The expected checksum in the message
  // below is those three bytes in hex, padded with zeros, and the actual one is the MD5 of empty
  // input.
  db2.db.WriteChunk(1, "abc");
  std::filesystem::remove(db2.db.Path("chunk-000002.000000"));
#ifdef _WIN32
  // Windows has no FIFOs in its file system; an empty file reads the same.
  WriteFile(db2.db.Path("chunk-000002.000000"), "");
#else
  // Opening a FIFO for reading normally waits for a writer, and here none ever comes, so a plain
  // open would hang the run.
  ASSERT_EQ(mkfifo(db2.db.Path("chunk-000002.000000").c_str(), 0600), 0);
#endif
  // Bytes of 0xFF make the start number in the header 4294967295, the largest 32-bit value. The
  // count expected 3 there, so the gap reported runs from 3 to 4294967294.
  db2.db.WriteChunk(3, std::string(300, '\xFF'));
  db2.db.WriteChunk(4, "");
  db2.db.WriteChunk(5, UncompletedChunk(5, 5, {}));
  // The last chunk holds no record, so the checkpoints stand at its very first position.
  db2.db.WriteCheckpoints(5 * kChunk, 5 * kChunk);
  RunResult result = db2.Run({"-skipindexverify"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("MD5 checksum error for chunk: db/chunk-000001.000000. Expected checksum: "
                       "61626300000000000000000000000000 Actual checksum: d41d8cd98f00b204e9800998ecf8427e."),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("The chunk: chunk-000003.000000 has unexpected chunk start number: 4294967295 instead of 3."),
            std::string::npos);
  // The garbage header's start number leaves a gap of billions, reported as one range.
  EXPECT_NE(result.err.find("It appears that the following chunks are missing: 3 to 4294967294."), std::string::npos);
  EXPECT_NE(result.out.find("chunk-000002.000000" + kFail), std::string::npos);
  EXPECT_NE(result.out.find("chunk-000004.000000" + kFail), std::string::npos);
  // Shows that the run got past each damaged file and on to its normal end.
  EXPECT_NE(result.out.find("Verification complete."), std::string::npos);
}

TEST(VerifyDb, Index) {
  // `index` adds only what follows the index heading; the loop below supplies the sections before
  // it and the closing line.
  struct Case {
    const char* name;
    std::function<void(Database&)> setup;
    std::function<void(Want&)> index;
    int exitCode;
  } cases[] = {
      {"missing index map", [](Database& d) { std::filesystem::remove(d.db.IndexDir() + "/indexmap"); },
       [](Want& w) {
         // Without an index map there is no item line at all, just this warning, and the exit code
         // stays 0.
         w.warning("Failed to open indexmap file. Are you sure it's the correct index path? If you have less than 1M "
                   "events in your database, then this is perfectly normal - no PTables have been dumped to disk "
                   "yet. details: open db/index/indexmap: No such file or directory.");
       },
       0},
      {"index map hash differs, lines checked anyway",
       [](Database& d) {
         // The first line of the index map is the MD5 of the rest. Changing four of its digits
         // leaves the content intact, so the positions and PTables below still pass.
         EditFile(d.db.IndexDir() + "/indexmap", [](std::string& t) { t.replace(0, 4, "ABCD"); });
       },
       [](Want& w) {
         // Only the marks are set here. The error needs the digits found in the edited file, so
         // the loop adds it later.
         w.item("indexmap", kFail);
         w.item("indexmap prepare checkpoint", kPass).item("indexmap commit checkpoint", kPass);
         w.item("p1", kPass).item("p2", kPass);
       },
       1},
      {"PTable missing and PTable damaged",
       [](Database& d) {
         std::filesystem::remove(d.db.IndexDir() + "/p1");
         FlipFileByte(d.db.IndexDir() + "/p2", 3);
       },
       [](Want& want) {
         want.item("indexmap", kPass).item("indexmap prepare checkpoint", kPass).item("indexmap commit checkpoint", kPass);
         want.item("p1", kFail).error("Failed to open PTable file: p1. details: open db/index/p1: No such file or directory");
         // Repeats in memory the change made to p2 on disk, with all bits of byte 3 inverted, to
         // get the actual checksum.
         std::string content(50, '2');
         std::string damaged = content;
         damaged[3] ^= char(0xFF);
         want.item("p2", kFail).error("MD5 checksum error for PTable: p2. Expected checksum: " + Md5Hex(content) +
                                   " Actual checksum: " + Md5Hex(damaged) + ".");
       },
       1},
      {"malformed lines and names outside the index directory",
       [](Database& d) {
         d.db.WriteFile("index/indexmap",
                        IndexMapText({"2", "12345", "x", "0,0", "0,0,../writer.chk", "0,0,p1", "\x1b[2J"}));
       },
       [](Want& want) {
         want.item("indexmap", kPass);
         want.item("indexmap line 3", kFail)
             .error("Malformed indexmap line 3: \"12345\". Expected the prepare and commit checkpoints separated by "
                    "\"/\".");
         want.item("indexmap line 5", kFail)
             .error("Malformed indexmap line 5: \"0,0\". Expected a PTable line with at least three comma-separated "
                    "fields.");
         // The file db/writer.chk exists, so opening the name would succeed. It must be refused
         // for pointing outside the index directory.
         want.item("../writer.chk", kFail)
             .error("Failed to open PTable file: ../writer.chk. details: the name is not a file name in the index "
                    "directory");
         want.item("p1", kPass);
         // The escape character is expected as the visible text \x1b, so that a line of the file
         // cannot send control codes to the terminal.
         want.item("indexmap line 8", kFail)
             .error("Malformed indexmap line 8: \"\\x1b[2J\". Expected a PTable line with at least three "
                    "comma-separated fields.");
       },
       1},
      {"version 1 has no line 4 to skip",
       [](Database& d) {
         d.db.WriteFile("index/indexmap", IndexMapText(1, d.end, d.end, {{0, 0, "p2"}}, "\r\n"));
       },
       [](Want& w) {
         w.item("indexmap", kPass).item("indexmap prepare checkpoint", kPass).item("indexmap commit checkpoint", kPass);
         w.item("p2", kPass);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Database d;
    c.setup(d);
    Want w = d.Healthy();
    Database::HealthyChunks(w);
    Database::IndexHeading(w);
    c.index(w);
    w.done();
    // True for the one case whose name starts with these words.
    if (std::string(c.name).rfind("index map hash", 0) == 0) {
      // The expected digits are the damaged first line, lower-cased.
      std::string text = ReadFile(d.db.IndexDir() + "/indexmap");
      // The hash takes the first 32 characters. The actual checksum below covers everything after
      // them, beginning with the line break.
      std::string stored = text.substr(0, 32);
      for (auto& ch : stored) ch = char(std::tolower(ch));
      Want want;
      want.error("MD5 checksum error for indexmap file. Expected checksum: " + stored +
              " Actual checksum: " + Md5Hex(text.substr(32)));
      // Put before the text already collected, because the hash is checked ahead of the other
      // lines of the index map.
      w.err = want.err + w.err;
      w.log = want.log + w.log;
    }
    expectRun(d, w, c.exitCode);
  }
}

TEST(VerifyDb, SkipsAndIndexPath) {
  Database db2;
  // Skipping the database part leaves out the chunk section only; the last chunk number and the
  // checkpoints are still expected.
  Want noChunks = db2.Healthy();
  Database::HealthyIndex(noChunks).done();
  expectRun(db2, noChunks, 0, {"-skipdbverify"});

  Want noIndex = db2.Healthy();
  Database::HealthyChunks(noIndex).done();
  RunResult result = db2.Run({"-skipindexverify"});
  EXPECT_EQ(result.out, noIndex.out);
  EXPECT_EQ(result.exitCode, 0);

  // With the index moved away from its default place, the run passes only if -indexpath is used.
  // The value has a leading "./" and a trailing slash and is relative to the working directory.
  std::filesystem::rename(db2.db.IndexDir(), db2.root + "/elsewhere");
  result = db2.Run({"-indexpath", "./elsewhere/", "-skipdbverify"});
  EXPECT_EQ(result.out, noChunks.out);
  EXPECT_EQ(result.exitCode, 0);
}

TEST(VerifyDb, LogFileIsAppendedTo) {
  Database db2;
  // Gives each run exactly one log line, so two runs must leave two equal lines after the one that
  // was there.
  db2.db.WriteCheckpoint("truncate.chk", 7);
  WriteFile(db2.root + "/verify_db.error.log", "old line\n");
  db2.Run();
  db2.Run();
  std::string warning = "<date> [warning] Truncate checkpoint is set to 7. data will be truncated from the end of "
                        "transaction log up to this position when database starts up.\n";
  EXPECT_EQ(db2.Log(), "old line\n" + warning + warning);
}

TEST(VerifyDb, LogFileCannotBeOpened) {
  Database db;
  // A directory under the log's name makes opening it fail, whoever runs the test.
  std::filesystem::create_directory(db.root + "/verify_db.error.log");
  RunResult result = db.Run();
  EXPECT_EQ(result.exitCode, 1);
  // Nothing on standard output: the log is opened before the first heading is printed.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(MaskLogDates(result.err), "<date> error opening file: open verify_db.error.log: Is a directory\n");
}

TEST(VerifyDb, ChunkThatCannotBeOpenedEndsTheRunInPlace) {
  Database db2;
  // Overwrites the healthy chunk 2 as well, so chunks 0 to 11 are all completed before chunk 6 is
  // made unreadable.
  for (uint32_t n = 2; n < 12; ++n) db2.db.WriteChunk(n, CompletedChunk(n, n, {recordOfSize(100)}));
  // A file that cannot be opened where chunk 6 should be.
  std::filesystem::remove(db2.db.Path("chunk-000006.000000"));
  Unopenable unopenable(db2.db.Path("chunk-000006.000000"));
  db2.db.WriteChunk(12, UncompletedChunk(12, 12, {}));
  db2.db.WriteCheckpoints(12 * kChunk, 12 * kChunk);
  // A checkpoint at the start of a chunk reads its prefix and suffix from the header's zeros.
  Want want = Want().lastChunk(12).checkpoints();
  // The list ends at chunk 5. Chunk 6 gets no mark, later chunks are not reported even if they
  // were read already, and neither the index section nor the closing line follows.
  Database::Chunks(want, {{"chunk-000000.000000", kPass}, {"chunk-000001.000000", kPass}, {"chunk-000002.000000", kPass},
                       {"chunk-000003.000000", kPass}, {"chunk-000004.000000", kPass}, {"chunk-000005.000000", kPass}});
  // The reason ends the log, and the console names it too.
  want.err += "\x1b[1;31m[error] open db/chunk-000006.000000: " + unopenable.Reason() + "\n\x1b[0m";
  want.log += "<date> open db/chunk-000006.000000: " + unopenable.Reason() + "\n";
  expectRun(db2, want, 1);
}

TEST(VerifyDb, ParallelHashingKeepsTheSequentialOrder) {
  // Large chunks first and small ones after, so that later hashes finish first; every third
  // chunk damaged.
  Database db2;
  std::filesystem::remove(db2.db.Path("chunk-000002.000000"));
  Want want = Want().lastChunk(24).checkpoints();
  want.heading("Verifying integrity of chunks");
  // Writes each chunk and its expected output in the same pass, in rising order. The exact
  // comparison then fails if results are printed in the order the hashes finish.
  for (uint32_t n = 0; n < 25; ++n) {
    std::string name = DbWriter::ChunkName(n);
    if (n == 24) {
      db2.db.WriteChunk(n, UncompletedChunk(n, n, {recordOfSize(100)}));
      want.item(name, kPass);
      break;
    }
    // Chunks 0 to 3 hold 4 MiB each and the later completed ones 1000 bytes, so the work per chunk
    // differs widely.
    int64_t size = n < 4 ? (4 << 20) : 1000;
    std::string chunk = CompletedChunk(n, n, {recordOfSize(size)});
    // Picks chunks 1, 4, 7 and so on up to 22. Byte 200 is in the record data of each, so the
    // header stays readable and only the hash fails.
    if (n % 3 == 1) {
      FlipByte(chunk, 200);
      db2.db.WriteChunk(n, chunk);
      want.error("MD5 checksum error for chunk: db/" + name + ". Expected checksum: " + hexOf(chunk.substr(chunk.size() - 16)) +
              " Actual checksum: " + Md5Hex(chunk.substr(0, chunk.size() - 16)) + ".");
      want.item(name, kFail);
    } else {
      db2.db.WriteChunk(n, chunk);
      want.item(name, kPass);
    }
  }
  db2.db.WriteCheckpoints(24 * kChunk + 100, 24 * kChunk + 100);
  // Chunk 2 now holds one 4 MiB record, so the constructor's index positions, 500 bytes into it,
  // would no longer be at the end of a record.
  db2.WriteIndex(24 * kChunk + 100, 24 * kChunk + 100, {"p1", "p2"});
  Database::HealthyIndex(want).done();
  expectRun(db2, want, 1);
}

}  // namespace
}  // namespace vantry::test
