#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <tuple>

#include <filesystem>
#include <regex>
#include <set>

#include "admin/backup/backup_destination_local.h"
#include "admin/backup/backup_source_local.h"
#include "support/backup_support.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "support/as_root.h"
#include "support/child_process.h"
#include "support/fake_server.h"
#include "support/progress_display.h"
#include "support/store_output.h"
#include "support/syscall_trace.h"
#include "utils/paths.h"

using namespace vantry::test;
using vantry::Format;
namespace fs = std::filesystem;

namespace {

const std::string kBackupHelp =
    "Usage: backup [options]\n  Backs up the Vantry database to the destination directory\nOptions:\n"
    "  -databasesource             The location of the Vantry database\n"
    "  -databasedestination        The backup destination\n"
    "  -indexsource                The location of the Index files (default: databasesource/index)\n"
    "  -indexdestination           The index backup destination (default: databasedestination/index)\n"
    "  -differential               Backup only new or changed files\n"
    "  -deleteextra                Delete extraneous files from the destination (with -differential only)\n"
    "  -y                          Automatically confirm prompt to delete files from the destination directory\n\n"
    "  Please specify the global --serverurl option on the command line to check if there is an ongoing scavenge "
    "before doing the backup";

// A database directory "db" with its index directory inside, and a backup "bk", under one root.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("vantry-backup");
    tmp = root + "/tmp";
    fs::create_directories(tmp);
    rng.seed(7);
  }

  // A database whose writer checkpoint lies in its last chunk and whose index map names its
  // PTable, as a restore requires.
  std::map<std::string, std::string> baseDatabase() {
    return {
        {"chaser.chk", Checkpoint(1000)},
        {"truncate.chk", Checkpoint(-1)},
        {"writer.chk", Checkpoint(kChunkSize + 2000)},
        {"chunk-000000.000000", ChunkBytes(0, RandomBytes(rng, 300000), true)},
        {"chunk-000001.000000", ChunkBytes(1, RandomBytes(rng, 5000), false)},
        {"index/indexmap", IndexMapText(2, 1000, 1000, {{0, 0, "ptable-1"}})},
        {"index/ptable-1", PTableBytes(RandomBytes(rng, 70000))},
        {"index/sub/not-backed-up", "x"},
    };
  }

  RunResult run(std::vector<std::string> args, const std::string& stdinText = "",
                std::map<std::string, std::string> env = {}) {
    std::vector<std::string> full = {"admin"};
    full.insert(full.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = root;
    options.stdinText = stdinText;
    options.env = TempDirEnv(tmp);
    for (auto& [k, v] : env) options.env[k] = v;
    return RunCli(full, options);
  }
  RunOptions inRoot() const {
    RunOptions options;
    options.cwd = root;
    options.env = TempDirEnv(tmp);
    return options;
  }
  RunResult backup(std::vector<std::string> extra, const std::string& stdinText = "") {
    std::vector<std::string> args = {"backup", "-databasesource", "db", "-databasedestination", "bk"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, stdinText);
  }

  static std::string summary() {
    return Out("* Operation Summary") + Inf("- Backup data from db to bk [local]") +
           Inf("- Backup indexes from db/index to bk/index [local]");
  }
  static std::string step(const std::string& f, const std::string& target, const std::string& label) {
    return Inf("\n" + f + " -> " + target + " [local] " + label);
  }

  // A database of n chunks, all completed but the last, into which the writer checkpoint points.
  std::map<std::string, std::string> chunkedDatabase(uint32_t n) {
    auto db = baseDatabase();
    for (uint32_t i = 0; i < n; ++i) db[DbWriter::ChunkName(i)] = ChunkBytes(i, RandomBytes(rng, 3000), i + 1 < n);
    db["writer.chk"] = Checkpoint(int64_t(n - 1) * kChunkSize + 100);
    return db;
  }
  RunResult restore(const std::string& store = "bk") {
    return run({"restore", "-databasesource", "r", "-databasedestination", store, "-y"});
  }

  // Runs a command (with -y) that must refuse before it touches anything, with the error given.
  void expectRefusal(std::vector<std::string> args, const std::string& error) {
    SCOPED_TRACE(vantry::Join(args, " "));
    args.push_back("-y");
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(r.err, Err("[error] " + error) + Err("[error] " + args[0] + " failed!"));
  }

  // The environment under which the program's flush (or rename) of one file fails.
  static std::map<std::string, std::string> failingIo(std::map<std::string, std::string> vars) {
#ifdef VANTRY_FAILING_IO
    vars["LD_PRELOAD"] = VANTRY_FAILING_IO;
    // The address sanitizer's runtime would otherwise insist on being loaded first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    vars["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
#endif
    return vars;
  }

  // The tree a backup of the base database holds.
  std::map<std::string, std::string> expectedStore(std::map<std::string, std::string> db) {
    db.erase("index/sub/not-backed-up");
    return db;
  }

  std::string root, tmp;
  std::mt19937_64 rng;
};

TEST_F(BackupTest, RequiredOptionsAndHelpTexts) {
  const std::string missing =
      Colored("2 errors occurred:\n\t* databasesource is a required field\n\t* databasedestination is a required "
              "field\n\n") + "\n";
  for (std::string command : {"backup", "restore"}) {
    auto r = run({command});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, missing);
    r = run({command, "-databasedestination", "bk"});
    EXPECT_EQ(r.err, Colored("1 error occurred:\n\t* databasesource is a required field\n\n") + "\n");
  }
  auto r = run({"backup", "-h"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Colored(kBackupHelp) + "\n");
  r = run({"restore", "--help"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.substr(0, 40), Colored("Usage: restore [options]\n  Restores").substr(0, 40));
  EXPECT_NE(r.out.find("\n  -indexsource               "), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(
      "\n  -y                         Automatic yes to prompts to delete files from destination directory" +
      std::string("\x1b[0m\n")));
}

TEST_F(BackupTest, FullBackupAsksBeforeEmptyingTheStore) {
  const std::string fullCopy =
      Out("\n* Setting up backup destination") + Out("\n* Cleaning existing files from bk [local]") +
      Out("\n* Cleaning existing files from bk/index [local]") + Out("\n* Copying checkpoint files") +
      step("db/chaser.chk", "bk/chaser.chk", "") + step("db/truncate.chk", "bk/truncate.chk", "") +
      step("db/writer.chk", "bk/writer.chk", "") + Out("\n* Copying index files") +
      step("db/index/indexmap", "bk/index/indexmap", "") + step("db/index/ptable-1", "bk/index/ptable-1", "") +
      Out("\n* Copying chunk files") + step("db/chunk-000000.000000", "bk/chunk-000000.000000", "") +
      step("db/chunk-000001.000000", "bk/chunk-000001.000000", "") + Out("\n* Backup successful!");
  const std::string confirmation =
      Out("\n* Delete confirmation") +
      Out("The backup operation will delete all files from the destination directories:") +
      Inf("- bk [local]") + Inf("- bk/index [local]\n") + AskLine();
  struct Case {
    std::string answer;
    bool proceeds;
  } cases[] = {{"y\n", true},  {"  YES \n", true}, {"Yes\r\n", true}, {"Y\n", true},
               {"ye\n", false}, {"no\n", false},   {"\n", false},     {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(vantry::Quote(c.answer));
    fs::remove_all(root + "/db");
    fs::remove_all(root + "/bk");
    auto db = baseDatabase();
    WriteTree(root + "/db", db);
    WriteTree(root + "/bk", {{"stale", "old"}, {"index/stale", "old"}, {"index/deeper/stale", "old"}});
    auto r = backup({}, c.answer);
    if (c.proceeds) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(DropProgress(r.out), summary() + confirmation + fullCopy);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadTree(root + "/bk"), expectedStore(db));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, summary() + confirmation + Inf("Aborting backup operation"));
      EXPECT_EQ(r.err, Err("[error] backup failed!"));
      EXPECT_EQ(ReadTree(root + "/bk").size(), 3u);
    }
  }
  // -y asks nothing; -deleteextra without -differential changes nothing.
  auto r = backup({"-y", "-deleteextra"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(DropProgress(r.out), summary() + fullCopy);
}

// The progress display is for a person at a terminal: a pipe or a log file receives the lines
// alone. On a terminal each copy shows one display that ends at the full size, and its line is
// ended before anything else is written, an error message included.
TEST_F(BackupTest, ProgressDisplayOnlyOnATerminalAndItsLineEndedBeforeAnyMessage) {
  WriteTree(root + "/db", baseDatabase());
  auto piped = backup({"-y"});
  ASSERT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  EXPECT_EQ(piped.out.find("\xe2\x96\x88"), std::string::npos);
#ifndef _WIN32
  RunOptions terminal = inRoot();
  terminal.stdoutTerminal = true;
  auto r = RunCli({"admin", "backup", "-databasesource", "db", "-databasedestination", "bk", "-y"}, terminal);
  ASSERT_EQ(r.exitCode, 0);
  ProgressOutput shown = SplitProgress(r.out);
  EXPECT_EQ(shown.text, piped.out);
  ASSERT_EQ(shown.displays.size(), 7u);
  for (const auto& d : shown.displays) {
    EXPECT_TRUE(d.renderings.back().starts_with(ProgressComplete()));
    EXPECT_EQ(d.next, "\n");
  }

  // The restore of a damaged chunk fails after its copy: the error goes to standard error, and
  // the line of the display is ended first.
  std::string chunk = ReadFile(root + "/bk/chunk-000000.000000");
  chunk[100] ^= 1;
  WriteFile(root + "/bk/chunk-000000.000000", chunk);
  r = RunCli({"admin", "restore", "-databasesource", "r", "-databasedestination", "bk", "-y"}, terminal);
  EXPECT_EQ(r.exitCode, 1);
  shown = SplitProgress(r.out);
  ASSERT_FALSE(shown.displays.empty());
  for (const auto& d : shown.displays) EXPECT_EQ(d.next, "\n") << d.before;
#endif
}

TEST_F(BackupTest, DifferentialBackupCopiesOnlyWhatChangedAndSwapsItIn) {
  auto db = baseDatabase();
  WriteTree(root + "/db", db);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  const std::string chunk0 = ReadFile(root + "/bk/chunk-000000.000000");

  // The writer moved on, the index map was rewritten and a table added, the open chunk was
  // completed and a new one opened.
  std::map<std::string, std::string> changes = {
      {"writer.chk", Checkpoint(3000)},
      {"index/indexmap", RandomBytes(rng, 210)},
      {"index/ptable-2", RandomBytes(rng, 1000)},
      {"chunk-000001.000000", ChunkBytes(1, RandomBytes(rng, 9000), true)},
      {"chunk-000002.000000", ChunkBytes(2, RandomBytes(rng, 100), false)},
  };
  for (auto& [k, v] : changes) db[k] = v;
  WriteTree(root + "/db", changes);

  const std::string copies =
      Out("\n* Setting up backup destination") + Out("\n* Copying checkpoint files") +
      step("db/chaser.chk", "bk/chaser.chk", "(skipped)") + step("db/truncate.chk", "bk/truncate.chk", "(skipped)") +
      step("db/writer.chk", "bk/writer.chk.updated", "(updated)") + Out("\n* Copying index files") +
      step("db/index/indexmap", "bk/index/indexmap.updated", "(updated)") +
      step("db/index/ptable-1", "bk/index/ptable-1", "(skipped)") +
      step("db/index/ptable-2", "bk/index/ptable-2", "(new)") + Out("\n* Copying chunk files") +
      step("db/chunk-000000.000000", "bk/chunk-000000.000000", "(skipped)") +
      // The stored copy of a chunk that was still open has no checksum: it is rewritten in place.
      step("db/chunk-000001.000000", "bk/chunk-000001.000000", "(new)") +
      step("db/chunk-000002.000000", "bk/chunk-000002.000000", "(new)") +
      Out("\n* Replacing updated files with their new versions") +
      Inf("\nrename bk/writer.chk [local] -> bk/writer.chk.old [local]") +
      Inf("rename bk/writer.chk.updated [local] -> bk/writer.chk [local]") +
      Inf("\nrename bk/index/indexmap [local] -> bk/index/indexmap.old [local]") +
      Inf("rename bk/index/indexmap.updated [local] -> bk/index/indexmap [local]") +
      Out("\n* Delete old versions of updated files");
  const std::string oldVersions = Out("The backup operation will delete the following old versions:") +
                                  Inf("- bk/writer.chk.old [local]") + Inf("- bk/index/indexmap.old [local]") +
                                  AskLine();
  const std::string deletions = Inf("\ndelete bk/writer.chk.old [local]") +
                                Inf("\ndelete bk/index/indexmap.old [local]") + Out("\n* Backup successful!");

  // Refusing the deletion keeps the old versions beside the new ones.
  auto saved = ReadTree(root + "/bk");
  auto r = backup({"-differential"}, "nope\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(DropProgress(r.out), summary() + copies + oldVersions + Inf("Aborting backup operation"));
  EXPECT_EQ(r.err, Err("[error] backup failed!"));
  auto store = expectedStore(db);
  store["writer.chk.old"] = saved["writer.chk"];
  store["index/indexmap.old"] = saved["index/indexmap"];
  EXPECT_EQ(ReadTree(root + "/bk"), store);

  // Back to the earlier store, then the same run answered yes.
  fs::remove_all(root + "/bk");
  WriteTree(root + "/bk", saved);
  r = backup({"-differential"}, " y \n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(DropProgress(r.out), summary() + copies + oldVersions + deletions);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadTree(root + "/bk"), expectedStore(db));
  EXPECT_EQ(ReadFile(root + "/bk/chunk-000000.000000"), chunk0);
}

TEST_F(BackupTest, UnchangedDatabaseIsSkippedWholeAndDeleteExtraFindsNothing) {
  auto db = baseDatabase();
  db["chunk-000001.000000"] = ChunkBytes(1, RandomBytes(rng, 5000), true);
  WriteTree(root + "/db", db);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  auto r = backup({"-differential", "-deleteextra"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            summary() + Out("\n* Setting up backup destination") + Out("\n* Copying checkpoint files") +
                step("db/chaser.chk", "bk/chaser.chk", "(skipped)") +
                step("db/truncate.chk", "bk/truncate.chk", "(skipped)") +
                step("db/writer.chk", "bk/writer.chk", "(skipped)") + Out("\n* Copying index files") +
                step("db/index/indexmap", "bk/index/indexmap", "(skipped)") +
                step("db/index/ptable-1", "bk/index/ptable-1", "(skipped)") + Out("\n* Copying chunk files") +
                step("db/chunk-000000.000000", "bk/chunk-000000.000000", "(skipped)") +
                step("db/chunk-000001.000000", "bk/chunk-000001.000000", "(skipped)") +
                Out("\n* Deleting extraneous files from the destination") + Out("No extraneous file found") +
                Out("\n* Backup successful!"));
}

TEST_F(BackupTest, DeleteExtraRemovesLeftoversAfterConfirmation) {
  auto db = baseDatabase();
  db["chunk-000001.000000"] = ChunkBytes(1, RandomBytes(rng, 5000), true);
  WriteTree(root + "/db", db);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  fs::remove(root + "/db/index/ptable-1");
  db.erase("index/ptable-1");
  const std::map<std::string, std::string> leftovers = {
      {"chunk-000000.000000.old", "old"}, {"gone.dat", "g"}, {"index/indexmap.updated", "u"}};
  const std::string extraneous = Out("\n* Deleting extraneous files from the destination") +
      Out("The backup operation will delete the following extraneous files from the destination:") +
      Inf("- bk/chunk-000000.000000.old [local]") + Inf("- bk/gone.dat [local]") +
      Inf("- bk/index/indexmap.updated [local]") + Inf("- bk/index/ptable-1 [local]") + AskLine();
  for (std::string answer : {"no\n", "YES\n"}) {
    WriteTree(root + "/bk", leftovers);
    WriteTree(root + "/bk", {{"index/ptable-1", "kept"}});
    auto r = backup({"-differential", "-deleteextra"}, answer);
    std::string out = DropProgress(r.out);
    size_t section = out.find("\x1b[0;34m\n* Deleting extraneous");
    ASSERT_NE(section, std::string::npos) << out << r.err;
    std::string tail = out.substr(section);
    if (answer == "no\n") {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(tail, extraneous + Inf("Aborting backup operation"));
      EXPECT_EQ(ReadTree(root + "/bk").size(), expectedStore(db).size() + 4);
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(tail, extraneous + Inf("\ndelete bk/chunk-000000.000000.old [local]") +
                          Inf("\ndelete bk/gone.dat [local]") + Inf("\ndelete bk/index/indexmap.updated [local]") +
                          Inf("\ndelete bk/index/ptable-1 [local]") + Out("\n* Backup successful!"));
      EXPECT_EQ(ReadTree(root + "/bk"), expectedStore(db));
    }
  }
}

TEST_F(BackupTest, LastChunkGoesThroughAPrivateTemporaryCopy) {
  WriteTree(root + "/db", {{"chaser.chk", Checkpoint(1)},
                           {"chunk-000000.000000", ChunkBytes(0, RandomBytes(rng, 1000), true)},
                           {"chunk-000001.000000", ChunkBytes(1, RandomBytes(rng, 1000), true)},
                           {"chunk-000001.000001", ChunkBytes(1, RandomBytes(rng, 1000), false)},
                           {"zz-notes", "not a chunk"},
                           {"index/indexmap", "m"}});
  // Without a usable temporary directory only the last chunk fails, after the chunks before it.
  auto r = run({"backup", "-databasesource", "db", "-databasedestination", "bk", "-y"}, "",
               TempDirEnv(root + "/missing"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(DropProgress(r.out).ends_with(step("db/chunk-000001.000000", "bk/chunk-000001.000000", "")));
  const std::string prefix = "[error] failed to copy last chunk file chunk-000001.000001 to temporary directory. "
                             "details: failed to create temporary directory: mkdir " + root + "/missing/lastchunk";
  EXPECT_EQ(r.err.substr(0, Colored(prefix).size() - 4), Colored(prefix).substr(0, Colored(prefix).size() - 4));
  EXPECT_TRUE(r.err.ends_with(": No such file or directory\x1b[0m\n" + Err("[error] backup failed!")));

  r = backup({"-y"});
  EXPECT_EQ(r.exitCode, 0);
  std::string out = DropProgress(r.out);
  EXPECT_NE(out.find(step("db/chunk-000001.000001", "bk/chunk-000001.000001", "") +
                     step("db/zz-notes", "bk/zz-notes", "")),
            std::string::npos);
  EXPECT_TRUE(ReadFile(root + "/bk/chunk-000001.000001") == ReadFile(root + "/db/chunk-000001.000001"));
  EXPECT_TRUE(fs::is_empty(tmp));
#ifndef _WIN32
  // Taken into the store as it is, the private copy has the mode of every other copy; from
  // another file system it is copied, to the same bytes.
  struct stat moved, copied, here, shmDir;
  ASSERT_EQ(::stat((root + "/bk/chunk-000001.000001").c_str(), &moved), 0);
  ASSERT_EQ(::stat((root + "/bk/chunk-000001.000000").c_str(), &copied), 0);
  EXPECT_EQ(moved.st_mode, copied.st_mode);
  const std::string shm = "/dev/shm/vantry-backup-" + std::to_string(::getpid());
  std::error_code ec;
  fs::create_directories(shm, ec);
  if (!ec && ::stat(shm.c_str(), &shmDir) == 0 && ::stat(root.c_str(), &here) == 0 && shmDir.st_dev != here.st_dev) {
    fs::remove_all(root + "/bk");
    r = run({"backup", "-databasesource", "db", "-databasedestination", "bk", "-y"}, "", TempDirEnv(shm));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(root + "/bk/chunk-000001.000001") == ReadFile(root + "/db/chunk-000001.000001"));
    EXPECT_TRUE(fs::is_empty(shm));
  }
  fs::remove_all(shm, ec);
#endif

  // A data directory without a chunk-named file has no last chunk and needs no temporary copy.
  fs::remove_all(root + "/db");
  WriteTree(root + "/db", {{"chaser.chk", Checkpoint(1)}, {"notes.txt", "n"}, {"index/indexmap", "m"}});
  r = run({"backup", "-databasesource", "db", "-databasedestination", "bk", "-y"}, "",
          TempDirEnv(root + "/missing"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(BackupTest, ScavengeCheckAsksTheServerOnlyWhenAUrlWasGiven) {
  WriteTree(root + "/db", baseDatabase());
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: the backup goes on
  } cases[] = {
      {200, R"({"ScavengeId":"7c1e","Other":1})", "There is an ongoing scavenge on the node being backed up: 7c1e"},
      {200, R"({"scavengeid":"abc"})", "There is an ongoing scavenge on the node being backed up: abc"},
      {404, "", "Failed to get scavenge status from URL/admin/scavenge/current. Unexpected status code: 404"},
      {200, "null", ""},
      {200, R"({"ScavengeId":""})", ""},
      {200, R"({"ScavengeId":null,"Status":"done"})", ""},
      {200, "[1]",
       "Failed to get scavenge status from URL/admin/scavenge/current. json: cannot unmarshal array into a scavenge "
       "status"},
      {200, "{", "Failed to get scavenge status from URL/admin/scavenge/current. the server's reply is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove_all(root + "/bk");
    FakeServer server;
    server.On("GET", "/admin/scavenge/current", {c.status, c.body});
    auto r = RunCli({"-serverurl", server.Url(), "-username", "ops", "-password", "pw", "admin", "backup",
                "-databasesource", "db", "-databasedestination", "bk", "-y"},
               {.env = TempDirEnv(tmp), .cwd = root});
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/admin/scavenge/current");
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic b3BzOnB3");
    if (c.error.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      continue;
    }
    std::string error = c.error;
    if (auto at = error.find("URL"); at != std::string::npos) error.replace(at, 3, server.Url());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, summary());
    EXPECT_EQ(r.err, Err("[error] " + error) + Err("[error] backup failed!"));
  }
  // With the default server URL nothing is asked: a request to it would fail the backup.
  fs::remove_all(root + "/bk");
  auto r = backup({"-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(BackupTest, RestoreGivesBackTheDatabaseByteForByte) {
  auto db = baseDatabase();
  WriteTree(root + "/db", db);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  WriteTree(root + "/r", {{"junk", "j"}, {"index/junk", "j"}, {"deep/er/junk", "j"}});
  const std::string head =
      Out("* Operation Summary") + Inf("- Restore data from bk [local] to r") +
      Inf("- Restore indexes from bk/index [local] to r/index");
  const std::string confirmation = Out("\n* Delete confirmation") +
                                   Out("The restore operation will delete all files from the local directories:") +
                                   Inf("- r") + Inf("- r/index\n") + AskLine();
  auto line = [](const std::string& id, const std::string& to) { return Inf("\n" + id + " [local] -> " + to); };
  const std::string work =
      Out("\n* Setting up restore source") + Out("\n* Cleaning existing files from r") +
      Out("\n* Cleaning existing files from r/index") + Out("\n* Restoring data files") +
      line("bk/chaser.chk", "r") + line("bk/chunk-000000.000000", "r") + line("bk/chunk-000001.000000", "r") +
      line("bk/truncate.chk", "r") + line("bk/writer.chk", "r") + Out("\n* Restoring index files") +
      line("bk/index/indexmap", "r/index") + line("bk/index/ptable-1", "r/index") +
      Out("\n* Copying chaser.chk to truncate.chk") + Out("\n* Restore successful!");

  auto r = run({"restore", "-databasesource", "r", "-databasedestination", "bk"}, "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, head + confirmation + Inf("Aborting restore operation"));
  EXPECT_EQ(r.err, Err("[error] restore failed!"));
  EXPECT_EQ(ReadFile(root + "/r/junk"), "j");

  r = run({"restore", "-databasesource", "r", "-databasedestination", "bk"}, "yes\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(DropProgress(r.out), head + confirmation + work);
  EXPECT_EQ(r.err, "");
  auto expected = expectedStore(db);
  expected["truncate.chk"] = db["chaser.chk"];
  EXPECT_EQ(ReadTree(root + "/r"), expected);

  r = run({"restore", "-databasesource", "r", "-databasedestination", "bk", "-y"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(DropProgress(r.out), head + work);
}

TEST_F(BackupTest, RestoreRefusesDamagedChunks) {
  WriteTree(root + "/db", baseDatabase());
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  const std::string chunk = root + "/bk/chunk-000000.000000";
  const std::string good = ReadFile(chunk);
  const std::string hash = Hex(good.substr(good.size() - 16));
  std::string flipped = good;
  flipped[5000] ^= 1;
  const std::string cut = good.substr(0, 200000);
  struct Case {
    std::string what;
    std::function<void()> damage;
    std::string error;
  } cases[] = {
      {"a flipped bit", [&] { WriteFile(chunk, flipped); },
       "bk/chunk-000000.000000 does not match the hash in its footer (" + hash + "): its bytes give " +
           Md5Hex(flipped.substr(0, flipped.size() - 16))},
      {"a truncated copy", [&] { WriteFile(chunk, cut); },
       "bk/chunk-000000.000000 does not match the hash in its footer (" + Hex(cut.substr(cut.size() - 16)) +
           "): its bytes give " + Md5Hex(cut.substr(0, cut.size() - 16))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    auto r = run({"restore", "-databasesource", "r", "-databasedestination", "bk", "-y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] " + c.error) +
                         Err("[error] failed to restore data files to local data directory. details: failed to "
                             "restore file") +
                         Err("[error] restore failed!"));
    WriteFile(chunk, good);
  }
  auto r = run({"restore", "-databasesource", "r", "-databasedestination", "bk", "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The check of a restored chunk runs while the next files are copied; a damaged chunk still
// fails the restore with its own error, also when it is the last file restored, and nothing
// after the copies is done.
TEST_F(BackupTest, RestoreFailsOnADamagedChunkFoundWhileLaterFilesCopy) {
  auto db = baseDatabase();
  for (uint32_t n = 1; n <= 3; ++n) db[DbWriter::ChunkName(n)] = ChunkBytes(n, RandomBytes(rng, 200000), true);
  db[DbWriter::ChunkName(4)] = ChunkBytes(4, RandomBytes(rng, 5000), false);
  WriteTree(root + "/db", db);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  struct Case {
    std::string damaged;
    std::vector<std::string> removed;  // from the store first
  } cases[] = {
      {DbWriter::ChunkName(0), {}},
      // Only writer.chk, of 8 bytes, comes after it.
      {DbWriter::ChunkName(3), {DbWriter::ChunkName(4), "truncate.chk", "index/indexmap", "index/ptable-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged);
    for (const auto& name : c.removed) fs::remove(root + "/bk/" + name);
    const std::string chunk = root + "/bk/" + c.damaged;
    const std::string good = ReadFile(chunk);
    std::string flipped = good;
    flipped[100] ^= 1;
    WriteFile(chunk, flipped);
    auto r = run({"restore", "-databasesource", "r", "-databasedestination", "bk", "-y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] bk/" + c.damaged + " does not match the hash in its footer (" +
                         Hex(good.substr(good.size() - 16)) + "): its bytes give " +
                         Md5Hex(flipped.substr(0, flipped.size() - 16))) +
                         Err("[error] failed to restore data files to local data directory. details: failed to "
                             "restore file") +
                         Err("[error] restore failed!"));
    const std::string out = DropProgress(r.out);
    EXPECT_NE(out.find(Inf("\nbk/" + c.damaged + " [local] -> r")), std::string::npos) << out;
    EXPECT_EQ(out.find("Copying chaser.chk"), std::string::npos) << out;
    EXPECT_EQ(out.find("Restore successful!"), std::string::npos) << out;
    WriteFile(chunk, good);
  }
}

TEST_F(BackupTest, RestoreFlushesWhatItWrites) {
  REQUIRE_STRACE();
  WriteTree(root + "/db", baseDatabase());
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  TracedRun traced = RunTraced({"admin", "restore", "-databasesource", "r", "-databasedestination", "bk", "-y"},
                               "fsync,fdatasync,rename,write", inRoot());
  ASSERT_EQ(traced.result.exitCode, 0) << traced.result.err;
  EXPECT_EQ(NotFlushedBefore(traced, root + "/r", "Restore successful!"), std::vector<std::string>{});
}

// A path that names a file where a directory is to be written is said to be one, before
// anything is touched.
TEST_F(BackupTest, DirectoriesThatAreFilesAreSaidToBe) {
  WriteTree(root + "/db", baseDatabase());
  WriteFile(root + "/afile", "a file");
  const auto before = ReadTree(root);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"backup", "-databasesource", "db", "-databasedestination", "afile", "-differential"},
       "refusing to back up: the backup directory afile [local] is not a directory"},
      {{"backup", "-databasesource", "db", "-databasedestination", "afile"},
       "refusing to back up: the backup directory afile [local] is not a directory"},
      {{"backup", "-databasesource", "db", "-databasedestination", "afile/bk"},
       "refusing to back up: the backup directory afile/bk [local] cannot be made: afile is not a directory"},
      {{"restore", "-databasesource", "afile", "-databasedestination", "db"},
       "refusing to restore: the database directory afile is not a directory"},
  };
  for (const auto& c : cases) {
    expectRefusal(c.args, c.error);
    EXPECT_EQ(ReadTree(root), before);
  }
}

// The two sides of a backup or restore must lie apart: each empties its directories before it
// is written, so one inside the other (or the same one, however it is written) would be lost.
TEST_F(BackupTest, DirectoriesThatAreTheSameOrNestedAreRefused) {
  auto db = baseDatabase();
  WriteTree(root + "/l2", db);
  WriteTree(root + "/bk/db", db);
  // Where the system lets no ordinary user make links (Windows), the cases through links are left out.
  std::error_code linkError;
  fs::create_directory_symlink("l2", root + "/l2-link", linkError);
  // Physically "index-link/.." is l2, though by its text it is the root.
  if (!linkError) fs::create_directory_symlink("l2/index", root + "/index-link", linkError);
  const bool links = !linkError;
  const auto before = ReadTree(root);
  auto same = [](const std::string& store) {
    return "refusing to back up: the database directory l2 and the backup directory " + store +
           " [local] are the same directory";
  };
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"backup", "-databasesource", "l2", "-databasedestination", "l2"}, same("l2")},
      {{"backup", "-databasesource", "l2", "-databasedestination", "./l2/"}, same("./l2/")},
      {{"backup", "-databasesource", "l2", "-databasedestination", root + "/l2"}, same(root + "/l2")},
      {{"backup", "-databasesource", "l2", "-databasedestination", "l2-link"}, same("l2-link")},
      {{"backup", "-databasesource", "l2", "-databasedestination", "index-link/.."}, same("index-link/..")},
      {{"backup", "-databasesource", "l2", "-databasedestination", "l2/bk"},
       "refusing to back up: the backup directory l2/bk [local] lies inside the database directory l2"},
      {{"backup", "-databasesource", "bk/db", "-databasedestination", "bk"},
       "refusing to back up: the database directory bk/db lies inside the backup directory bk [local]"},
      {{"backup", "-databasesource", "l2", "-databasedestination", "other", "-indexdestination", "l2/index"},
       "refusing to back up: the backup index directory l2/index [local] lies inside the database directory l2"},
      {{"backup", "-databasesource", "bk/db", "-indexsource", "l2/index", "-databasedestination", "l2-link/x/.."},
       "refusing to back up: the database index directory l2/index lies inside the backup directory l2-link/x/.. "
       "[local]"},
      {{"restore", "-databasesource", "l2", "-databasedestination", "l2-link"},
       "refusing to restore: the database directory l2 and the backup directory l2-link [local] are the same "
       "directory"},
      {{"restore", "-databasesource", "l2", "-databasedestination", "l2/bk"},
       "refusing to restore: the backup directory l2/bk [local] lies inside the database directory l2"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(vantry::Join(c.args, " "));
    if (!links && vantry::Join(c.args, " ").find("-link") != std::string::npos) continue;
    c.args.push_back("-y");
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] " + c.error) + Err(c.args[0] == "backup" ? "[error] backup failed!"
                                                                           : "[error] restore failed!"));
    EXPECT_TRUE(r.out.starts_with(Out("* Operation Summary")));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
    EXPECT_EQ(ReadTree(root), before);
  }
  // Side by side is fine, also through a link.
  auto r = run({"backup", "-databasesource", links ? "l2-link" : "l2", "-databasedestination", "l3", "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The id of a process that has ended: a child that exits at once, waited for.
int64_t endedProcessId() {
  ChildOptions o;
  o.binary = VANTRY_CLI_PATH;
  o.args = {"--version"};
  o.nullStdin = true;
  ChildProcess child(o);
  (void)child.Wait();
  return child.Pid();
}

// Temporary copies of the last chunk and partial copies in the store that killed runs left are
// removed by the next backup, one line each; what a running process or someone else made stays.
TEST_F(BackupTest, ABackupRemovesWhatKilledRunsLeftBehind) {
  WriteTree(root + "/db", baseDatabase());
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  const std::string dead = std::to_string(endedProcessId()), alive = std::to_string(vantry::platform::CurrentProcessId());
  WriteTree(tmp, {{"lastchunk" + dead + "-123/chunk-000001.000000", "copy"},
                  {"lastchunk" + alive + "-456/chunk-000001.000000", "in use"},
                  {"lastchunk" + dead + "/chunk-000001.000000", "no process id"},
                  {"lastchunk" + dead + "-789", "a file"}});
  WriteTree(root + "/bk", {{".chunk-000000.000000.partial-" + dead + "-abcd1234", "part"},
                           {"index/.indexmap.partial-" + dead + "-zz99zz99", "part"},
                           {".writer.chk.partial-" + alive + "-abcdefgh", "in use"},
                           {".notes.partial-" + dead + "-ABCD1234", "not one of ours"}});
  // The names runs give them now carry the host: those of this host are left over once nothing
  // holds their lock, whatever the process id; those of another host are never touched.
  const std::string host = vantry::platform::HostName();
  WriteTree(tmp, {{"lastchunk-" + host + "-" + alive + "-111/chunk-000001.000000", "copy"},
                  {"lastchunk-other-host-" + dead + "-222/chunk-000001.000000", "another host's"}});
  WriteTree(root + "/bk", {{".chunk-000001.000000.partial-" + host + "-" + alive + "-abcd5678", "part"},
                           {".chaser.chk.partial-other-host-" + dead + "-abcd5678", "another host's"}});
  auto r = backup({"-differential"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto removed = [&](const std::string& p, const std::string& what) {
    return Inf("removed " + p + ", a " + what + " left by process " + dead + ", which is no longer running");
  };
  auto removedOf = [&](const std::string& p, const std::string& what, const std::string& pid) {
    return Inf("removed " + p + ", a " + what + " left by process " + pid + ", which is no longer running");
  };
  EXPECT_NE(DropProgress(r.out).find(
                Out("\n* Setting up backup destination") +
                removedOf(tmp + "/lastchunk-" + host + "-" + alive + "-111", "temporary copy of the last chunk", alive) +
                removed(tmp + "/lastchunk" + dead + "-123", "temporary copy of the last chunk") +
                removed("bk/.chunk-000000.000000.partial-" + dead + "-abcd1234", "partial copy") +
                removedOf("bk/.chunk-000001.000000.partial-" + host + "-" + alive + "-abcd5678", "partial copy", alive) +
                removed("bk/index/.indexmap.partial-" + dead + "-zz99zz99", "partial copy") +
                Out("\n* Copying checkpoint files")),
            std::string::npos)
      << r.out;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"lastchunk" + alive + "-456", "lastchunk" + dead, "lastchunk" + dead + "-789",
                                         "lastchunk-other-host-" + dead + "-222"}));
  EXPECT_TRUE(fs::exists(root + "/bk/.writer.chk.partial-" + alive + "-abcdefgh"));
  EXPECT_TRUE(fs::exists(root + "/bk/.notes.partial-" + dead + "-ABCD1234"));
  EXPECT_TRUE(fs::exists(root + "/bk/.chaser.chk.partial-other-host-" + dead + "-abcd5678"));
  EXPECT_FALSE(fs::exists(root + "/bk/index/.indexmap.partial-" + dead + "-zz99zz99"));

  // Nothing left to find: nothing said.
  fs::remove_all(tmp + "/lastchunk" + alive + "-456");
  fs::remove_all(tmp + "/lastchunk-other-host-" + dead + "-222");
  r = backup({"-differential"});
  EXPECT_EQ(DropProgress(r.out).find("removed "), std::string::npos);
}

// One run at a time per store and per database: while a backup waits at its last question, a
// run that would use its store or its database is refused before it changes anything, naming
// the run that holds them; once that run has ended, the next goes ahead.
TEST_F(BackupTest, ARunIsRefusedWhileAnotherHoldsItsStoreOrItsDatabase) {
  WriteTree(root + "/db", baseDatabase());
  const auto other = baseDatabase();
  WriteTree(root + "/db2", other);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  WriteFile(root + "/db/writer.chk", Checkpoint(3000));
  RunAtQuestion first({"admin", "backup", "-databasesource", "db", "-databasedestination", "bk", "-differential"},
                      AskLine(), inRoot());
  ASSERT_TRUE(first.Reached()) << first.SoFar().out << first.SoFar().err;
  const auto store = ReadTree(root + "/bk");
  const auto database = ReadTree(root + "/db");
  const std::string holder = Format("is in use by another run \\(process %lld on host %s, started "
                                    "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\)",
                                    first.Pid(), vantry::platform::HostName().c_str());
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  for (const auto& c : std::vector<Case>{
           {{"backup", "-databasesource", "db2", "-databasedestination", "bk", "-y"},
            "refusing to back up: the backup directory bk \\[local\\] "},
           {{"backup", "-databasesource", "db", "-databasedestination", "bk2", "-y"},
            "refusing to back up: the database directory db "},
           {{"restore", "-databasesource", "db", "-databasedestination", "elsewhere", "-y"},
            "refusing to restore: the database directory db "},
           {{"restore", "-databasesource", "db2", "-databasedestination", "bk", "-y"},
            "refusing to restore: the backup directory bk \\[local\\] "},
       }) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.refusal;
    const std::string done = c.args[0] == "backup" ? "backup failed!" : "restore failed!";
    EXPECT_TRUE(std::regex_match(r.err, std::regex("\x1b\\[0;0m\\[error\\] " + c.refusal + holder +
                                                    "\x1b\\[0m\n\x1b\\[0;0m\\[error\\] " + done +
                                                    "\x1b\\[0m\n")))
        << r.err;
  }
  EXPECT_TRUE(ReadTree(root + "/bk") == store);
  EXPECT_TRUE(ReadTree(root + "/db") == database);
  EXPECT_TRUE(ReadTree(root + "/db2") == other);
  EXPECT_FALSE(fs::exists(root + "/bk2"));
  EXPECT_FALSE(fs::exists(root + "/elsewhere"));

  EXPECT_EQ(first.Finish().exitCode, 1);
  auto r = run({"backup", "-databasesource", "db2", "-databasedestination", "bk", "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

#ifndef _WIN32
// A run in another process namespace (a container that shares the temporary directory and the
// store) sees no process of this one; it still leaves a running backup's private copy of the last
// chunk and its partial copies alone, since their locks are held.
TEST_F(BackupTest, ARunInAnotherProcessNamespaceLeavesARunningBackupsCopiesAlone) {
  const std::string unshare = "/usr/bin/unshare";
  auto probe = RunCli({"--pid", "--fork", "--mount-proc", "true"}, {.binary = unshare});
  if (probe.exitCode != 0) GTEST_SKIP() << "no process namespace to be had: " << probe.err;
  WriteTree(root + "/db", baseDatabase());
  WriteTree(root + "/db2", baseDatabase());
  fs::create_directories(root + "/bk");
  const char* saved = std::getenv("TMPDIR");
  const std::string savedTmp = saved ? saved : "";
  SetEnv("TMPDIR", tmp);
  vantry::test::TestStoreOutput quiet;
  vantry::BackupSourceLocal source(root + "/db", root + "/db/index", vantry::Config{}, quiet.log);
  auto copy = source.copyToTempDir(root + "/db/chunk-000001.000000");
  if (saved) SetEnv("TMPDIR", savedTmp); else UnsetEnv("TMPDIR");
  ASSERT_TRUE(copy.ok()) << copy.message();
  // A copy into the store whose end (the flush and the rename) is still to come.
  vantry::BackupDestinationLocal store(root + "/bk", root + "/bk/index", quiet.Output());
  store.overlapCopies();
  ASSERT_TRUE(store.copyFile(root + "/db/writer.chk", root + "/bk/held").ok());
  std::string partial;
  for (const auto& e : fs::directory_iterator(root + "/bk"))
    if (e.path().filename().string().starts_with(".held.partial-")) partial = e.path().string();
  ASSERT_FALSE(partial.empty());

  auto r = RunCli({"--pid", "--fork", "--mount-proc", VANTRY_CLI_PATH, "admin", "backup", "-databasesource", "db2",
                   "-databasedestination", "bk", "-differential", "-y"},
                  {.env = TempDirEnv(tmp), .cwd = root, .binary = unshare});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(DropProgress(r.out).find("removed "), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(*copy));
  EXPECT_TRUE(fs::exists(partial));
  auto failure = store.settleCopies(true);
  EXPECT_FALSE(failure) << failure->status.message();
  EXPECT_EQ(ReadFile(root + "/bk/held"), ReadFile(root + "/db/writer.chk"));
  EXPECT_TRUE(source.deleteDir(vantry::path::dir(*copy)).ok());
}

// In a store whose directory has the set-group-ID bit, under the mask 027, every stored file is
// the store group's and rw-r-----, as a file created there is: the last chunk too, whose private
// copy is moved in rather than copied. With a default access list on the store, every file gets
// the same access list.
TEST_F(BackupTest, TheMovedLastChunkGetsWhatACopyInTheStoreGets) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a directory a group it is not in";
  WriteTree(root + "/db", baseDatabase());
  const gid_t group = ::getegid() + 4242;
  auto backupInto = [&](const std::string& store) {
    return RunCli({"-c", "umask 027 && exec \"$0\" \"$@\"", VANTRY_CLI_PATH, "admin", "backup", "-databasesource",
                   "db", "-databasedestination", store, "-y"},
                  {.env = TempDirEnv(tmp), .cwd = root, .binary = "/bin/sh"});
  };
  fs::create_directories(root + "/bk");
  ASSERT_EQ(::chown((root + "/bk").c_str(), uid_t(-1), group), 0);
  ASSERT_EQ(::chmod((root + "/bk").c_str(), 02770), 0);
  auto r = backupInto("bk");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> unlike;
  for (const auto& e : fs::recursive_directory_iterator(root + "/bk")) {
    struct stat st;
    if (!e.is_regular_file() || ::stat(e.path().c_str(), &st) != 0) continue;
    if (st.st_gid != group || (st.st_mode & 07777) != 0640)
      unlike.push_back(Format("%s %u %o", e.path().filename().c_str(), unsigned(st.st_gid), unsigned(st.st_mode & 07777)));
  }
  EXPECT_EQ(unlike, std::vector<std::string>{});

  // user::rw-, user:65534:r--, group::r--, mask::r--, other::---, as the kernel stores them.
  std::string acl("\x02\0\0\0", 4);
  for (auto [tag, perm, id] : std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>{
           {0x01, 6, 0xffffffffu}, {0x02, 4, 65534}, {0x04, 4, 0xffffffffu}, {0x10, 4, 0xffffffffu}, {0x20, 0, 0xffffffffu}}) {
    acl.append(reinterpret_cast<const char*>(&tag), 2).append(reinterpret_cast<const char*>(&perm), 2);
    acl.append(reinterpret_cast<const char*>(&id), 4);
  }
  fs::create_directories(root + "/acl");
  if (::setxattr((root + "/acl").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no access lists here: " << strerror(errno);
  r = backupInto("acl");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto accessList = [](const std::string& path) {
    char value[256];
    ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    return n < 0 ? std::string("none") : std::string(value, size_t(n));
  };
  const std::string expected = accessList(root + "/acl/chunk-000000.000000");
  EXPECT_NE(expected, "none");
  EXPECT_EQ(accessList(root + "/acl/chunk-000001.000000"), expected);
  EXPECT_EQ(accessList(root + "/acl/writer.chk"), expected);
}

// The blocks the files under a directory take.
uint64_t allocatedUnder(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) == 0) total += uint64_t(st.st_blocks) * 512;
  }
  return total;
}

// The bytes of the regular files directly in a directory.
uint64_t bytesIn(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}
#endif

// A full backup or a restore that would run out of room stops before it empties anything; what
// emptying frees counts, so a backup that replaces a larger one fits.
TEST_F(BackupTest, FullBackupAndRestoreRefuseWhatDoesNotFit) {
#ifdef _WIN32
  GTEST_SKIP() << "the small file system of this test is a Linux tmpfs mount";
#else
  SmallFileSystem small(root + "/small", "1m");
  if (!small.error().empty()) GTEST_SKIP() << small.error();
  const std::map<std::string, std::string> large = {
      {"chaser.chk", Checkpoint(1)},
      {"writer.chk", Checkpoint(kChunkSize + 1)},
      {"chunk-000000.000000", ChunkBytes(0, RandomBytes(rng, 700000), true)},
      {"chunk-000001.000000", ChunkBytes(1, RandomBytes(rng, 500000), false)},
      {"index/indexmap", IndexMapText(2, 1, 1, {})},
  };
  WriteTree(root + "/db", large);
  WriteTree(root + "/small/bk", {{"chunk-000000.000000", RandomBytes(rng, 200000)}, {"index/old", "x"}});
  const auto stored = ReadTree(root + "/small/bk");
  const uint64_t needed = bytesIn(root + "/db") + bytesIn(root + "/db/index");
  const uint64_t free = small.available(), held = allocatedUnder(root + "/small/bk");
  auto r = run({"backup", "-databasesource", "db", "-databasedestination", "small/bk", "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err(Format("[error] not enough free space for the backup in small/bk [local] and small/bk/index "
                              "[local]: %llu bytes to copy, %llu bytes available (%llu free and %llu held by the "
                              "files to be replaced)",
                              (unsigned long long)needed, (unsigned long long)(free + held), (unsigned long long)free,
                              (unsigned long long)held)) +
                       Err("[error] backup failed!"));
  EXPECT_TRUE(r.out.ends_with(Out("\n* Setting up backup destination")));
  EXPECT_EQ(ReadTree(root + "/small/bk"), stored);

  // The database does not fit into the small file system either.
  WriteTree(root + "/bk", large);
  WriteTree(root + "/small/live", {{"chaser.chk", "live"}, {"index/indexmap", "map"}});
  const uint64_t liveHeld = allocatedUnder(root + "/small/live");
  r = run({"restore", "-databasesource", "small/live", "-databasedestination", "bk", "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err(Format("[error] not enough free space to restore into small/live and small/live/index: %llu "
                              "bytes to copy, %llu bytes available (%llu free and %llu held by the files to be "
                              "replaced)",
                              (unsigned long long)needed, (unsigned long long)(small.available() + liveHeld),
                              (unsigned long long)small.available(), (unsigned long long)liveHeld)) +
                       Err("[error] restore failed!"));
  EXPECT_EQ(ReadFile(root + "/small/live/chaser.chk"), "live");

  // A smaller database replaces the larger backup: it fits only in the room the old one frees.
  fs::remove_all(root + "/small/live");
  fs::remove_all(root + "/small/bk");
  fs::remove_all(root + "/db");
  auto fits = large;
  fits["chunk-000001.000000"] = ChunkBytes(1, RandomBytes(rng, 10000), false);
  WriteTree(root + "/small/bk", {{"chunk-000000.000000", RandomBytes(rng, 700000)}});
  WriteTree(root + "/db", fits);
  ASSERT_LT(small.available(), bytesIn(root + "/db") + bytesIn(root + "/db/index"));
  r = run({"backup", "-databasesource", "db", "-databasedestination", "small/bk", "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadTree(root + "/small/bk"), fits);
#endif
}

// A backup whose source is not a database, and a restore from a store that holds no backup,
// stop before anything is changed: the existing backup, or the database, stays whole.
TEST_F(BackupTest, NothingIsEmptiedBeforeTheOtherSideIsKnownToBeUsable) {
  auto db = baseDatabase();
  WriteTree(root + "/db", db);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  const auto stored = ReadTree(root + "/bk");
  WriteTree(root + "/notes", {{"readme.txt", "not a database"}, {"index/x", "x"}});
  WriteTree(root + "/nochunks", {{"chaser.chk", Checkpoint(1)}, {"index/indexmap", "m"}});
  WriteTree(root + "/nocheckpoints", {{"chunk-000000.000000", ChunkBytes(0, "e", true)}, {"index/indexmap", "m"}});
  WriteTree(root + "/noindex", {{"chaser.chk", Checkpoint(1)}, {"chunk-000000.000000", ChunkBytes(0, "e", true)}});

  struct BackupCase {
    std::vector<std::string> args;
    std::string summary, error;
  } backups[] = {
      {{"-databasesource", "db-typo"}, "db-typo",
       "[error] db-typo is not a database directory. details: open db-typo: No such file or directory"},
      {{"-databasesource", "notes"}, "notes",
       "[error] notes is not a database directory: it holds no chunk file and no checkpoint file"},
      {{"-databasesource", "db", "-indexsource", "db/idx"}, "db",
       "[error] the index directory db/idx cannot be backed up. details: open db/idx: No such file or directory"},
  };
  for (const auto& c : backups) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"backup", "-databasedestination", "bk", "-y"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    const std::string index = c.args.size() > 2 ? c.args[3] : c.summary + "/index";
    EXPECT_EQ(r.out, Out("* Operation Summary") + Inf("- Backup data from " + c.summary + " to bk [local]") +
                         Inf("- Backup indexes from " + index + " to bk/index [local]"));
    EXPECT_EQ(r.err, Err(c.error) + Err("[error] backup failed!"));
    EXPECT_EQ(ReadTree(root + "/bk"), stored);
  }

  struct RestoreCase {
    std::string store, error;
  } restores[] = {
      {"bk-typo", "[error] bk-typo [local] holds no backup to restore. details: open bk-typo: No such file or directory"},
      {"notes", "[error] notes [local] holds no backup to restore: no chunk file and no checkpoint file found"},
      {"nochunks", "[error] nochunks [local] holds no backup to restore: no chunk file found"},
      {"nocheckpoints", "[error] nocheckpoints [local] holds no backup to restore: no checkpoint file found"},
      {"noindex", "[error] the index backup noindex/index [local] cannot be restored. details: open noindex/index: No "
                  "such file or directory"},
  };
  for (const auto& c : restores) {
    SCOPED_TRACE(c.store);
    auto r = run({"restore", "-databasesource", "db", "-databasedestination", c.store, "-y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Out("* Operation Summary") + Inf("- Restore data from " + c.store + " [local] to db") +
                         Inf("- Restore indexes from " + c.store + "/index [local] to db/index") +
                         Out("\n* Setting up restore source"));
    EXPECT_EQ(r.err, Err(c.error) + Err("[error] restore failed!"));
    EXPECT_EQ(ReadTree(root + "/db"), db);
  }
}

// A restore needs every file a database is made of; a store that lacks one, or whose files say
// they are not what their names say, is refused before anything is emptied, naming the file.
TEST_F(BackupTest, RestoreRefusesAStoreThatCannotMakeADatabase) {
  WriteTree(root + "/db", chunkedDatabase(6));
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  const auto good = ReadTree(root + "/bk");
  WriteTree(root + "/r", {{"chaser.chk", "live"}, {"index/indexmap", "live"}});
  const auto live = ReadTree(root + "/r");
  std::string flippedMap = good.at("index/indexmap");
  flippedMap[40] ^= 1;
  const std::string stored = flippedMap.substr(0, 32), computed = Md5Hex(flippedMap.substr(32));
  auto remove = [&](std::vector<std::string> names) {
    return [this, names] {
      for (const auto& n : names) fs::remove(root + "/bk/" + n);
    };
  };
  auto data = [](const std::string& why) { return "bk [local] holds no complete backup to restore: " + why; };
  struct Case {
    std::string what;
    std::function<void()> damage;
    std::string error;
  } cases[] = {
      {"a chunk missing", remove({"chunk-000003.000000"}), data("chunk 3 has no chunk file (chunk-000003.000000)")},
      {"two chunks missing", remove({"chunk-000002.000000", "chunk-000003.000000"}),
       data("chunks 2 to 3 have no chunk files (chunk-000002.000000 to chunk-000003.000000)")},
      {"the last chunk missing", remove({"chunk-000005.000000"}),
       data("writer.chk points into chunk 5, past the last chunk file chunk-000004.000000; chunk 5 has no chunk file "
            "(chunk-000005.000000)")},
      {"the writer checkpoint missing", remove({"writer.chk"}), data("writer.chk is missing")},
      {"the chaser checkpoint missing", remove({"chaser.chk"}), data("chaser.chk is missing")},
      {"an emptied writer checkpoint", [&] { WriteFile(root + "/bk/writer.chk", ""); },
       data("writer.chk holds 0 bytes, fewer than the 8 of a checkpoint")},
      {"the new writer checkpoint of an interrupted swap",
       [&] { fs::rename(root + "/bk/writer.chk", root + "/bk/writer.chk.updated"); },
       data("writer.chk is missing; bk/writer.chk.updated waits beside it: the differential backup that wrote it "
            "was interrupted; run it again")},
      {"a scavenged chunk that says it is another",
       [&] {
         fs::remove(root + "/bk/chunk-000001.000000");
         WriteFile(root + "/bk/chunk-000001.000001", CompletedChunk(2, 2, {}));
       },
       data("chunk-000001.000001 begins at chunk 2 by its header, not at chunk 1 as its name says")},
      {"a chunk cut short before its footer",
       [&] { fs::resize_file(root + "/bk/chunk-000002.000000", 100); },
       data("chunk-000002.000000 holds 100 bytes, too few for a chunk's header and footer")},
      {"a PTable missing", remove({"index/ptable-1"}),
       "bk/index [local] holds no complete backup to restore: indexmap names the PTable ptable-1, which is missing"},
      {"a flipped byte in the index map", [&] { WriteFile(root + "/bk/index/indexmap", flippedMap); },
       "bk/index [local] holds no complete backup to restore: indexmap does not match its hash line (" + stored +
           "): its bytes give " + computed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    auto r = restore();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.ends_with(Out("\n* Setting up restore source"))) << r.out;
    EXPECT_EQ(r.err, Err("[error] " + c.error) + Err("[error] restore failed!"));
    EXPECT_EQ(ReadTree(root + "/r"), live);
    fs::remove_all(root + "/bk");
    WriteTree(root + "/bk", good);
  }
}

// A full backup that failed half-way leaves a store that the next restore refuses.
TEST_F(BackupTest, AFailedFullBackupLeavesAStoreTheRestoreRefuses) {
#ifndef VANTRY_FAILING_IO
  GTEST_SKIP() << "the failing flush is made by a library loaded with LD_PRELOAD, a Linux mechanism";
#else
  WriteTree(root + "/db", chunkedDatabase(6));
  auto r = run({"backup", "-databasesource", "db", "-databasedestination", "bk", "-y"}, "",
               failingIo({{"VANTRY_FAIL_FSYNC", "chunk-000003.000000"}}));
  ASSERT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(": Input/output error"), std::string::npos) << r.err;
  WriteTree(root + "/r", {{"chaser.chk", "live"}});
  r = restore();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err("[error] bk [local] holds no complete backup to restore: chunk 3 has no chunk file "
                       "(chunk-000003.000000)") +
                       Err("[error] restore failed!"));
  EXPECT_EQ(ReadFile(root + "/r/chaser.chk"), "live");
#endif
}

// What interrupted runs left, old and new versions of a swap, and chunk versions that a newer one
// covers are not part of the database: each is named once and left out; the rest is restored.
TEST_F(BackupTest, RestoreLeavesOutLeftoversAndSupersededVersions) {
  auto db = chunkedDatabase(3);
  WriteTree(root + "/db", db);
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  // A scavenge merged chunks 0 and 1 into chunk-000000.000001; the old files stayed in the store.
  const std::string merged = CompletedChunk(0, 1, {});
  WriteTree(root + "/bk", {{".chunk-000001.000000.updated.partial-4242-k3x9q0za", "part"},
                           {"chunk-000000.000000.old", "old"},
                           {"chunk-000000.000001", merged},
                           {"writer.chk.updated", Checkpoint(7)},
                           {"index/indexmap.old", "old"}});
  auto r = restore();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto left = [](const std::string& id, const std::string& why) {
    return Err("[warn] " + id + " [local] is " + why + ": it is not restored");
  };
  EXPECT_EQ(r.err, left("bk/.chunk-000001.000000.updated.partial-4242-k3x9q0za",
                        "an unfinished copy left by an interrupted backup") +
                       left("bk/chunk-000000.000000.old",
                            "a version of chunk-000000.000000 left by an interrupted differential backup") +
                       left("bk/writer.chk.updated", "a version of writer.chk left by an interrupted differential backup") +
                       left("bk/chunk-000000.000000", "superseded by chunk-000000.000001") +
                       left("bk/chunk-000001.000000", "superseded by chunk-000000.000001") +
                       left("bk/index/indexmap.old", "a version of indexmap left by an interrupted differential backup"));
  auto expected = expectedStore(db);
  expected.erase("chunk-000000.000000");
  expected.erase("chunk-000001.000000");
  expected["chunk-000000.000001"] = merged;
  expected["truncate.chk"] = db["chaser.chk"];
  EXPECT_EQ(ReadTree(root + "/r"), expected);
}

// Names the local file system cannot hold as they are, and entries that are no plain files, are
// refused before anything is emptied.
TEST_F(BackupTest, RestoreRefusesNamesThatCannotBeRestoredAsListed) {
  WriteTree(root + "/db", baseDatabase());
  ASSERT_EQ(backup({"-y", "-indexdestination", "bk-index"}).exitCode, 0);
  WriteTree(root + "/r", {{"chaser.chk", "live"}});
  struct Case {
    std::string what;
    std::function<void()> make, undo;
    std::string error;
  } cases[] = {
      {"a data file where the index directory goes", [&] { WriteFile(root + "/bk/index", "x"); },
       [&] { fs::remove(root + "/bk/index"); },
       "refusing to restore: bk/index [local] would take the place of the index directory r/index"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (MakeSymlink(root + "/db/chaser.chk", root + "/bk/link.chk"))
    all.push_back({"a link", [] {}, [&] { fs::remove(root + "/bk/link.chk"); },
                   "refusing to restore: bk/link.chk [local] is not a plain file"});
  for (const auto& c : all) {
    SCOPED_TRACE(c.what);
    c.make();
    auto r = run({"restore", "-databasesource", "r", "-databasedestination", "bk", "-indexdestination", "bk-index",
                  "-y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] " + c.error) + Err("[error] restore failed!"));
    EXPECT_EQ(ReadFile(root + "/r/chaser.chk"), "live");
    c.undo();
  }
}

// Restores check what the formats define while they write: a PTable's trailing hash, a chunk's
// header against its name, a footer where chunks follow.
TEST_F(BackupTest, RestoreChecksWhatTheFormatsDefine) {
  WriteTree(root + "/db", chunkedDatabase(3));
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  const auto good = ReadTree(root + "/bk");
  const std::string ptable = good.at("index/ptable-1"), chunk0 = good.at("chunk-000000.000000");
  std::string flippedTable = ptable;
  flippedTable[100] ^= 1;
  const std::string cutTable = ptable.substr(0, ptable.size() - 1000);
  std::string zeroedFooter = chunk0;
  zeroedFooter[500] ^= 1;
  zeroedFooter.replace(zeroedFooter.size() - 16, 16, std::string(16, '\0'));
  auto tableError = [](const std::string& bytes) {
    return "bk/index/ptable-1 does not match the hash it ends with (" + Hex(bytes.substr(bytes.size() - 16)) +
           "): its bytes give " + Md5Hex(bytes.substr(0, bytes.size() - 16));
  };
  const std::string dataFailed = "[error] failed to restore data files to local data directory. details: failed to "
                                 "restore file";
  const std::string indexFailed = "[error] failed to restore index files to local index directory. details: failed to "
                                  "restore file";
  struct Case {
    std::string what;
    std::map<std::string, std::string> damage;
    std::string error, phase;
  } cases[] = {
      {"a flipped byte in a PTable", {{"index/ptable-1", flippedTable}}, tableError(flippedTable), indexFailed},
      {"a PTable cut by 1000 bytes", {{"index/ptable-1", cutTable}}, tableError(cutTable), indexFailed},
      {"a flipped byte and a zeroed footer", {{"chunk-000000.000000", zeroedFooter}},
       "bk/chunk-000000.000000 carries no hash in its footer, though chunks follow it", dataFailed},
      {"two chunks swapped",
       {{"chunk-000000.000000", good.at("chunk-000001.000000")}, {"chunk-000001.000000", chunk0}},
       "bk/chunk-000000.000000 begins at chunk 1 by its header, not at chunk 0 as its name says", dataFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTree(root + "/bk", c.damage);
    auto r = restore();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] " + c.error) + Err(c.phase) + Err("[error] restore failed!"));
    WriteTree(root + "/bk", good);
  }
  EXPECT_EQ(restore().exitCode, 0);
}

// A completed chunk whose bytes do not match its footer hash is backed up as it is, named in an
// error, and the backup goes on to its end and fails.
TEST_F(BackupTest, ABackupChecksEachCompletedChunkItCopies) {
  auto db = chunkedDatabase(3);
  std::string& chunk = db["chunk-000000.000000"];
  const std::string footer = Hex(chunk.substr(chunk.size() - 16));
  chunk[300] ^= 1;
  const std::string damaged = Err("[error] db/chunk-000000.000000 does not match the hash in its footer (" + footer +
                                  "): its bytes give " + Md5Hex(chunk.substr(0, chunk.size() - 16)));
  WriteTree(root + "/db", db);
  for (bool differential : {false, true}) {
    SCOPED_TRACE(differential ? "differential" : "full");
    fs::remove_all(root + "/bk");
    auto r = backup(differential ? std::vector<std::string>{"-differential"} : std::vector<std::string>{"-y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, damaged +
                         Err("[error] the backup holds every file, but 1 of the chunks it copied does not match the "
                             "hash in their footer: their copies are kept as they are") +
                         Err("[error] backup failed!"));
    EXPECT_EQ(ReadTree(root + "/bk"), expectedStore(db));
    EXPECT_EQ(DropProgress(r.out).find("Backup successful!"), std::string::npos);
  }
}

// Once the end of one copy has failed, no later copy takes its target's place: the ends still
// queued are dropped with their temporary files. The flush fails before the next batch of ends
// starts; the rename, after the flush, fails while the next batch is flushed already.
TEST_F(BackupTest, AfterAFailedCopyNoLaterCopyIsPutInPlace) {
#ifndef VANTRY_FAILING_IO
  GTEST_SKIP() << "the failing flush is made by a library loaded with LD_PRELOAD, a Linux mechanism";
#else
  // The ends of copies start in batches of 16; the flush or rename of chunk 5, in the first
  // batch, fails slowly, while the copies of a second batch are made.
  for (const char* failing : {"VANTRY_FAIL_FSYNC", "VANTRY_FAIL_RENAME"}) {
    SCOPED_TRACE(failing);
    fs::remove_all(root + "/db");
    fs::remove_all(root + "/bk");
    WriteTree(root + "/db", chunkedDatabase(40));
    auto r = run({"backup", "-databasesource", "db", "-databasedestination", "bk", "-y"}, "",
                 failingIo({{failing, "chunk-000005.000000"}, {"VANTRY_FAIL_DELAY_MS", "500"}}));
    ASSERT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": Input/output error"), std::string::npos) << r.err;
    for (const auto& [name, content] : ReadTree(root + "/bk")) {
      EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
      if (vantry::dbformat::IsChunkFileName(name)) {
        EXPECT_LT(vantry::dbformat::ChunkNumberFromName(name), 11) << name;
      }
    }
  }
#endif
}

#ifndef _WIN32
// The same directory reached by another path (a bind mount) is the same directory; a directory
// that will be emptied may not hold another file system's mount.
TEST_F(BackupTest, DirectoriesAreComparedByIdentity) {
  auto db = baseDatabase();
  WriteTree(root + "/db", db);
  WriteTree(root + "/outer/db", db);
  BindMount same(root + "/db", root + "/bk");
  if (!same.error().empty()) GTEST_SKIP() << same.error();
  BindMount alias(root + "/outer", root + "/alias");
  BindMount inner(root + "/db", root + "/bk2/inner");
  ASSERT_EQ(alias.error() + inner.error(), "");
  const auto before = ReadTree(root + "/db");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"backup", "-databasesource", "db", "-databasedestination", "bk"},
       "refusing to back up: the database directory db and the backup directory bk [local] are the same directory"},
      {{"restore", "-databasesource", "db", "-databasedestination", "bk"},
       "refusing to restore: the database directory db and the backup directory bk [local] are the same directory"},
      {{"backup", "-databasesource", "alias/db", "-databasedestination", "outer"},
       "refusing to back up: the database directory alias/db lies inside the backup directory outer [local]"},
      {{"backup", "-databasesource", "outer/db", "-databasedestination", "bk2"},
       "refusing to back up: the backup directory bk2 [local] cannot be emptied: bk2/inner is a mount point"},
  };
  for (const auto& c : cases) {
    expectRefusal(c.args, c.error);
    EXPECT_EQ(ReadTree(root + "/db"), before);
  }
}

// Everything a run will delete can be deleted, or nothing is: checked before the first deletion.
TEST_F(BackupTest, EntriesThatCannotBeRemovedStopTheRunBeforeAnything) {
  WriteTree(root + "/db", baseDatabase());
  ASSERT_EQ(backup({"-y"}).exitCode, 0);
  WriteTree(root + "/r", {{"chaser.chk", "live"}, {"index/indexmap", "live"}});
  const auto live = ReadTree(root + "/r");
  {
    ImmutableFile locked(root + "/r/index/indexmap");
    if (!locked.error().empty()) GTEST_SKIP() << locked.error();
    auto r = restore();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] refusing to restore: the database directory r cannot be emptied: r/index/indexmap is "
                         "immutable") +
                         Err("[error] restore failed!"));
  }
  EXPECT_EQ(ReadTree(root + "/r"), live);
  {
    // A differential backup checks the stored versions it replaces before the first rename.
    WriteFile(root + "/db/writer.chk", Checkpoint(kChunkSize + 3000));
    const std::string stored = ReadFile(root + "/bk/writer.chk");
    ImmutableFile locked(root + "/bk/writer.chk");
    auto r = backup({"-differential"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] refusing to replace the updated files with their new versions: bk/writer.chk is "
                         "immutable") +
                         Err("[error] backup failed!"));
    EXPECT_EQ(ReadFile(root + "/bk/writer.chk"), stored);
    EXPECT_EQ(DropProgress(r.out).find("rename "), std::string::npos);
  }
  {
    BindMount readOnly(root + "/r", root + "/r", true);
    if (!readOnly.error().empty()) GTEST_SKIP() << readOnly.error();
    auto r = restore();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] refusing to restore: the database directory r cannot be emptied: r is on a read-only "
                         "file system") +
                         Err("[error] restore failed!"));
  }
  EXPECT_EQ(ReadTree(root + "/r"), live);
}
#endif

}  // namespace
