// admin s3_backup and admin s3_restore run as the operator runs them: exact output, full and
// differential backups and restores through s3rver, and the requests a scripted server sees.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "base/base64.h"
#include "base/strings.h"
#include "base/time.h"
#include "cloud/s3/object_lock.h"
#include "cloud/s3/s3_client.h"
#include "support/fake_lock_objects.h"
#include "platform/locks.h"
#include "support/as_root.h"
#include "support/db_writer.h"
#include "support/fake_server.h"
#include "support/progress_display.h"
#include "support/run_cli.h"
#include "support/syscall_trace.h"
#include "support/test_services.h"
#include "support/windows_names.h"
#include "web/http.h"

namespace vantry {
namespace {

using test::Colored;
using test::MakeTempDir;
using test::ReadFile;
using test::RunCli;
using test::RunOptions;
using test::WriteFile;

// The newline stays outside the colour codes, so expected transcripts can be joined from these
// pieces without adding separators.
std::string out(const std::string& t) { return Colored(t, 34) + "\n"; }
std::string info(const std::string& t) { return Colored(t, 0) + "\n"; }

// Keeps the default credential chain away from the machine's own files and metadata service.
RunOptions isolated(const std::map<std::string, std::string>& env) {
  RunOptions options;
  // The caller's variables are copied first and the two settings below are written over them, so a
  // test cannot bring back its own HOME by passing one in.
  options.env = env;
  options.env["HOME"] = MakeTempDir("s3-home");
  options.env["AWS_EC2_METADATA_DISABLED"] = "true";
  // These names are dropped from what the child would inherit. A test may still pass one of them
  // through env, as the environment credentials test does with AWS_ACCESS_KEY_ID, so values given
  // there have to win over this list.
  options.unsetEnv = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_ENDPOINT_URL",
                "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN", "AWS_CA_BUNDLE", "AWS_SHARED_CREDENTIALS_FILE",
                "AWS_CONFIG_FILE", "AWS_ENDPOINT_URL_STS"};
  return options;
}

// All missing options are gathered into one message instead of stopping at the first. The order
// differs by command: the restore names the destination before the source. The heading also
// changes from "errors" to "error" when one option is missing.
TEST(S3Commands, RequiredOptionsAreReportedTogetherInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"admin", "s3_restore"},
            "4 errors occurred:\n\t* databasedestination is a required field\n\t* databasesource is a required field\n"
            "\t* s3bucket is a required field\n\t* awsregion is a required field\n\n"},
           {{"admin", "s3_backup", "-databasedestination", "b"},
            "3 errors occurred:\n\t* databasesource is a required field\n\t* s3bucket is a required field\n"
            "\t* awsregion is a required field\n\n"},
           {{"admin", "s3_backup", "-databasesource", "d", "-databasedestination", "b", "-s3bucket", "x"},
            "1 error occurred:\n\t* awsregion is a required field\n\n"},
       }) {
    auto r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The text already ends in an empty line inside the colour codes; the newline added here comes
    // after the closing code.
    EXPECT_EQ(r.err, Colored(c.err) + "\n");
  }
}

TEST(S3Commands, HelpTexts) {
  const std::string backupHelp =
      "Usage: s3_backup [options]\n  Backs up the Vantry database to the destination S3 bucket\nOptions:\n"
      "  -databasesource           The location of the Vantry database\n"
      "  -databasedestination      The backup destination in the s3 bucket\n"
      "  -s3bucket                 The name of the S3 bucket\n"
      "  -indexsource              The location of the Index files (default: databasesource/index)\n"
      "  -indexdestination         The index backup destination (default: databasedestination/index)\n"
      "  -differential             Backup only new or changed files\n"
      "  -deleteextra              Delete extraneous files from the destination (with -differential only)\n"
      "  -uploadconcurrency        The number of allowed concurrent uploads\n"
      "  -awsregion                The AWS region of the bucket\n"
      "  -awsaccesskeyid           The AWS access key to use (if not provided, use environment variables)\n"
      "  -awssecretkey             The AWS secret key to use (if not provided, use environment variables)\n"
      "  -awstoken                 The AWS token to use\n"
      "  -y                        Automatically confirm prompt to delete files from the destination directory\n\n"
      "  Please specify the global --serverurl option on the command line to check if there is an ongoing scavenge "
      "before doing the backup";
  auto result = RunCli({"admin", "s3_backup", "-help"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, Colored(backupHelp) + "\n");
  EXPECT_EQ(result.err, "");

  result = RunCli({"admin", "s3_restore", "--help"});
  EXPECT_EQ(result.exitCode, 1);
  std::vector<std::string> lines = Split(result.out, "\n");
  // One usage line, one description, the "Options:" heading and ten options make 13 lines; the
  // newline at the end gives Split a 14th, empty one.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "\x1b[0;0mUsage: s3_restore [options]");
  EXPECT_EQ(lines[1], "  Restores an Vantry database from an S3 bucket");
  EXPECT_EQ(lines[2], "Options:");
  const char* options[] = {"databasesource", "databasedestination", "s3bucket", "indexsource", "indexdestination",
                           "awsregion", "awsaccesskeyid", "awssecretkey", "awstoken", "y"};
  // Checks the layout by columns: the name is padded to 28 characters and the description starts
  // right there. For "  -y", 4 characters, that means 24 spaces and then a character that is not a
  // space.
  for (size_t i = 0; i < 10; ++i) {
    std::string head = "  -" + std::string(options[i]);
    EXPECT_EQ(lines[3 + i].substr(0, 28), head + std::string(28 - head.size(), ' ')) << options[i];
    EXPECT_NE(lines[3 + i][28], ' ') << options[i];
  }
  EXPECT_TRUE(EndsWith(lines[6], "(default: databasesource/index)"));
  EXPECT_TRUE(EndsWith(lines[7], "(default: databasedestination/index)"));
  EXPECT_EQ(lines[8], "  -awsregion                The AWS region of the bucket");
  EXPECT_EQ(lines[12], "  -y                        Automatically confirm prompt to delete all files from the "
                       "destination folder\x1b[0m");
}

// Fixture for tests against a running s3rver. SetUp builds a small database and a prefix of its
// own for the test; run() and backup() start the program with the stored keys and environment, and
// client() reaches the same bucket directly. Tests change env, keys or onTerminal before a run to
// alter how the next one behaves.
class S3CommandsS3rver : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_SERVICE(svc, "s3rver");
    env = {{"AWS_ENDPOINT_URL_S3", svc.Get("S3RVER_ENDPOINT")}};
    bucket = svc.Get("S3RVER_BUCKET");
    // Flag and value alternate, so the list can be appended to a command line as it is. client()
    // takes the access key from index 1 and the secret from index 3, so this layout must hold
    // whenever it is called.
    keys = {"-awsaccesskeyid", svc.Get("S3RVER_ACCESS_KEY"), "-awssecretkey", svc.Get("S3RVER_SECRET_KEY")};
    // The tests share one bucket; a prefix named after the running test keeps their objects and
    // lock objects apart.
    prefix = std::string("cmd/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    db = MakeTempDir("s3-db");
    std::filesystem::create_directories(db + "/index");
    // The length is passed explicitly because the content is mostly zero bytes: without it the
    // string would end at the first one. The eight bytes are the little-endian number 0x10.
    WriteFile(db + "/chaser.chk", std::string("\x10\0\0\0\0\0\0\0", 8));
    // The writer's position is 0x20 bytes past the first chunk, which makes chunk 0 the completed
    // one and chunk 1 the one still being written. Tests that add chunks and rely on a consistent
    // database have to move this position as well.
    WriteFile(db + "/writer.chk", test::LittleEndian64(test::kChunkSize + 0x20));
    WriteFile(db + "/chunk-000000.000000", test::RandomChunk(0, 7 << 20, 1));
    WriteFile(db + "/chunk-000001.000000", test::RandomChunk(1, 4096, 2, false));  // not completed
    WriteFile(db + "/index/indexmap", test::IndexMapText(2, 0x10, 0x10, {}));
  }

  test::RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"admin"};
    all.insert(all.end(), args.begin(), args.end());
    // The keys go last and are read at call time, so a test that replaces them affects its next
    // run. Each run also gets a new HOME through isolated().
    all.insert(all.end(), keys.begin(), keys.end());
    RunOptions options = isolated(env);
    options.stdoutTerminal = onTerminal;
    return RunCli(all, options);
  }
  test::RunResult backup(const std::vector<std::string>& extra) {
    // Passing -y answers the confirmation beforehand. A test that needs the program to stop at its
    // question builds its own argument list without it.
    std::vector<std::string> a = {"s3_backup", "-databasesource", db, "-databasedestination", prefix,
                                  "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a);
  }

  // A client of the service, for the tests that change the store behind the commands' back.
  std::unique_ptr<s3::Client> client() {
    // The endpoint is looked up through the same variable the program reads, so both talk to the
    // same service; any other name looked up gives an empty string.
    auto config = s3::LoadClientConfig("us-east-1", s3::FixedCredentials({keys[1], keys[3], "", {}}),
                                       [&](const std::string& name) { return name == "AWS_ENDPOINT_URL_S3" ? env["AWS_ENDPOINT_URL_S3"] : ""; });
    // A fatal ASSERT needs a function returning void, so a failure is recorded here and a null
    // pointer returned. Callers must check the pointer before they use it.
    EXPECT_TRUE(config.ok()) << config.message();
    return config.ok() ? std::make_unique<s3::Client>(*config) : nullptr;
  }

  std::map<std::string, std::string> env;
  std::vector<std::string> keys;
  std::string bucket, prefix, db;
  bool onTerminal = false;  // standard output on a pseudo-terminal
};

TEST_F(S3CommandsS3rver, FullBackupPrintsEveryStep) {
  auto result = backup({});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Expected output for one copied file: the coloured line has the full local path and the key,
  // while the two plain progress lines have just the file name.
  auto file = [&](const std::string& local, const std::string& key) {
    return info("\n" + local + " -> " + key + " [s3] ") + "[s3] computing md5 checksum of " +
           std::filesystem::path(local).filename().string() + "\n[s3] uploading " +
           std::filesystem::path(local).filename().string() + "\n";
  };
  std::string location = prefix;
  // s3rver does not implement the listing of multipart uploads: there is nothing to clean, and
  // nothing is said about it.
  std::string expected =
      out("* Operation Summary") + info("- Backup data from " + db + " to " + location + " [s3]") +
      info("- Backup indexes from " + db + "/index to " + location + "/index [s3]") + out("\n* Setting up backup destination") +
      "[s3] AWS credentials provided by command line\n" + out("\n* Cleaning existing files from " + location + " [s3]") +
      "[s3] deleting files from " + location + " in bucket " + bucket + "\n" +
      out("\n* Cleaning existing files from " + location + "/index [s3]") + "[s3] deleting files from " + location +
      "/index in bucket " + bucket + "\n" + out("\n* Copying checkpoint files") +
      file(db + "/chaser.chk", location + "/chaser.chk") + file(db + "/writer.chk", location + "/writer.chk") +
      out("\n* Copying index files") + file(db + "/index/indexmap", location + "/index/indexmap") +
      out("\n* Copying chunk files") + file(db + "/chunk-000000.000000", location + "/chunk-000000.000000") +
      file(db + "/chunk-000001.000000", location + "/chunk-000001.000000") + out("\n* Backup successful!");
  // Comparing the whole transcript also fixes the order of the steps: both destinations are
  // cleaned first, then come checkpoints, index files and chunks.
  EXPECT_EQ(result.out, expected);
}

#ifndef _WIN32
// On a terminal every upload and download shows the progress display; the rest of the output is
// what a pipe receives.
TEST_F(S3CommandsS3rver, TransfersShowTheProgressDisplayOnATerminal) {
  // Large enough for a multipart upload whose parts finish in any order on three workers.
  WriteFile(db + "/chunk-000000.000000", test::RandomChunk(0, 40 << 20, 4));
  // Both restores share one argument list and so one local directory. Its path is printed, and a
  // new directory for the second run would make the two transcripts differ.
  const std::vector<std::string> restoreArgs = {"s3_restore", "-databasesource", MakeTempDir("s3-restored"),
                                                "-databasedestination", prefix, "-s3bucket", bucket,
                                                "-awsregion", "us-east-1", "-y"};
  // The piped runs come first, as the reference text for the terminal runs. They must show no
  // display at all, or the comparison below would prove nothing.
  auto piped = backup({"-uploadconcurrency", "3"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  auto pipedRestore = run(restoreArgs);
  ASSERT_EQ(pipedRestore.exitCode, 0) << pipedRestore.err;
  ASSERT_EQ(test::SplitProgress(piped.out + pipedRestore.out).displays.size(), 0u);

  onTerminal = true;
  // Returns the result of f together with the wall-clock seconds it took, which the display checks
  // receive along with the displays.
  auto timed = [](auto&& f) {
    auto start = std::chrono::steady_clock::now();
    auto r = f();
    return std::make_pair(r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  auto [r, seconds] = timed([&] { return backup({"-uploadconcurrency", "3"}); });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Splits the displays from the remaining text, so the text can be held against the piped
  // transcript although the displays vary with timing.
  auto shown = test::SplitProgress(r.out);
  EXPECT_EQ(shown.text, piped.out);
  std::vector<std::string> uploads;
  // Uploads run by kind, checkpoints, then index, then chunks, and are announced by file name
  // alone.
  for (const char* f : {"chaser.chk", "writer.chk", "indexmap", "chunk-000000.000000", "chunk-000001.000000"})
    uploads.push_back("[s3] uploading " + std::string(f) + "\n");
  test::ExpectTransferDisplays(shown, uploads, seconds);

  auto [restored, restoreSeconds] = timed([&] { return run(restoreArgs); });
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  shown = test::SplitProgress(restored.out);
  EXPECT_EQ(shown.text, pipedRestore.out);
  std::vector<std::string> downloads;
  // Downloads go in name order within the data directory, so the chunks fall between chaser.chk
  // and writer.chk, with the index afterwards. They are announced by their full key, unlike
  // uploads.
  for (const char* f : {"/chaser.chk", "/chunk-000000.000000", "/chunk-000001.000000", "/writer.chk",
                        "/index/indexmap"})
    downloads.push_back("[s3] downloading " + prefix + f + "\n");
  test::ExpectTransferDisplays(shown, downloads, restoreSeconds);
}
#endif

TEST_F(S3CommandsS3rver, DifferentialBackupsAndRestoreRoundTrip) {
  // This checkpoint is part of the first backup so that it can be removed from the database later
  // and turn into an extraneous object for -deleteextra.
  WriteFile(db + "/epoch.chk", test::LittleEndian64(0));
  ASSERT_EQ(backup({}).exitCode, 0);

  // Nothing changed: the completed chunk and the checkpoints are skipped; the unfinished chunk
  // has no checksum and goes up again.
  auto result = backup({"-differential", "-deleteextra"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const char* f : {"/chaser.chk", "/writer.chk", "/index/indexmap", "/chunk-000000.000000"})
    EXPECT_NE(result.out.find(info("\n" + db + f + " -> " + prefix + f + " [s3] (skipped)")), std::string::npos) << f;
  EXPECT_NE(result.out.find(info("\n" + db + "/chunk-000001.000000 -> " + prefix + "/chunk-000001.000000 [s3] (new)")),
            std::string::npos);
  // Every stored object still has its local file, so -deleteextra has nothing to remove yet.
  EXPECT_NE(result.out.find(out("No extraneous file found")), std::string::npos);

  // A changed checkpoint is written beside the old one and swapped in; a new chunk is new; a
  // file the database no longer has is deleted.
  WriteFile(db + "/chaser.chk", std::string("\x30\0\0\0\0\0\0\0", 8));
  // The open chunk was completed and a new one begun.
  WriteFile(db + "/chunk-000001.000000", test::RandomChunk(1, 4096, 2));
  WriteFile(db + "/chunk-000002.000000", test::RandomChunk(2, 6 << 20, 3));
  std::filesystem::remove(db + "/epoch.chk");
  result = backup({"-differential", "-deleteextra"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  std::string path = prefix;
  // A replaced file goes through four steps: upload as .updated, rename the current object to
  // .old, rename .updated to the real name, delete .old. Each line is searched for on its own, so
  // the loop proves that the steps happened but not their order.
  for (const std::string& line :
       {info("\n" + db + "/chaser.chk -> " + path + "/chaser.chk.updated [s3] (updated)"),
        info("\n" + db + "/chunk-000002.000000 -> " + path + "/chunk-000002.000000 [s3] (new)"),
        info("\nrename " + path + "/chaser.chk [s3] -> " + path + "/chaser.chk.old [s3]"),
        info("rename " + path + "/chaser.chk.updated [s3] -> " + path + "/chaser.chk [s3]"),
        info("\ndelete " + path + "/chaser.chk.old [s3]"), info("\ndelete " + path + "/epoch.chk [s3]")})
    EXPECT_NE(result.out.find(line), std::string::npos) << line;

  std::string restored = MakeTempDir("s3-restored");
  // A file the backup does not know, to show that the restore empties the target directory before
  // it fills it.
  WriteFile(restored + "/stale", "x");
  result = run({"s3_restore", "-databasesource", restored, "-databasedestination", prefix, "-s3bucket", bucket,
           "-awsregion", "us-east-1", "-y"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find(info("\n" + path + "/chunk-000002.000000 [s3] -> " + restored) + "[s3] downloading " + path +
                       "/chunk-000002.000000\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(restored + "/stale"));
  EXPECT_FALSE(std::filesystem::exists(restored + "/epoch.chk"));
  // Comparing with EXPECT_TRUE keeps a mismatch from printing megabytes of chunk data; the file
  // name is enough to find the cause.
  for (const char* f : {"/chaser.chk", "/writer.chk", "/chunk-000000.000000", "/chunk-000001.000000",
                        "/chunk-000002.000000", "/index/indexmap"})
    EXPECT_TRUE(ReadFile(restored + f) == ReadFile(db + f)) << f;
  // The database has no truncate.chk of its own: the restore creates it with the content of the
  // chaser checkpoint.
  EXPECT_EQ(ReadFile(restored + "/truncate.chk"), ReadFile(db + "/chaser.chk"));
}

TEST_F(S3CommandsS3rver, RestoreFlushesWhatItWrites) {
  REQUIRE_STRACE();
  ASSERT_EQ(backup({}).exitCode, 0);
  // The last directory does not exist yet, so the restore has to create it as well as the files in
  // it.
  std::string restored = MakeTempDir("s3-restored") + "/r";
  std::vector<std::string> args = {"admin", "s3_restore", "-databasesource", restored, "-databasedestination", prefix,
                                   "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"};
  args.insert(args.end(), keys.begin(), keys.end());
  // write is traced along with the flushes so that the success message itself has a place in the
  // sequence of calls, and a flush can be judged to come before or after it.
  test::TracedRun traced = test::RunTraced(args, "fsync,fdatasync,rename,write", isolated(env));
  ASSERT_EQ(traced.result.exitCode, 0) << traced.result.err;
  // An empty list means that nothing under the restored directory was still unflushed when success
  // was announced.
  EXPECT_EQ(test::NotFlushedBefore(traced, restored, "Restore successful!"), std::vector<std::string>{});
}

// One run at a time per prefix. While a backup waits at its last question its lock object under
// each prefix names it, and a backup or a restore of the prefix is refused before it changes
// anything; the object goes with the run. A killed run's lock object holds the prefix until it
// expires, and the next run then replaces it.
TEST_F(S3CommandsS3rver, ARunIsRefusedWhileAnotherHoldsThePrefix) {
  // Puts a backup under the prefix, so that the refusals below cannot be put down to an empty
  // store.
  ASSERT_EQ(backup({}).exitCode, 0);
  std::unique_ptr<s3::Client> store = client();
  ASSERT_TRUE(store);
  s3::Client& client = *store;
  const std::string lockKey = prefix + "/.vantry-cli-lock", indexLockKey = prefix + "/index/.vantry-cli-lock";
  // The second backup reads from a copy of the database, so the prefix is what the two runs have
  // in common. The copy's own directory must not exist beforehand, hence the extra path component.
  const std::string other = MakeTempDir("s3-other") + "/db";
  std::filesystem::copy(db, other, std::filesystem::copy_options::recursive);

  // The changed checkpoint gives the differential run something to replace.
  WriteFile(db + "/writer.chk", std::string("\x30\0\0\0\0\0\0\0", 8));
  std::vector<std::string> args = {"admin", "s3_backup", "-databasesource", db, "-databasedestination", prefix,
                                   "-s3bucket", bucket, "-awsregion", "us-east-1", "-differential"};
  args.insert(args.end(), keys.begin(), keys.end());
  // Starts the backup and stops at its question, which keeps the lock objects in the store while
  // the other runs are tried. The trailing space belongs to the prompt and follows the colour
  // codes.
  test::RunAtQuestion first(args, Colored("Are you sure you want to continue?", 34) + " ", isolated(env));
  ASSERT_TRUE(first.Reached()) << first.SoFar().out << first.SoFar().err;
  auto held = client.GetSmallObject(bucket, lockKey);
  ASSERT_TRUE(held.ok() && held->found) << held.message();
  // The lock record is read back from the store and must name the process being held. The expected
  // refusal is then built from this record, because its times are not known in advance.
  auto record = s3::DecodeLockRecord(held->body);
  ASSERT_TRUE(record) << held->body;
  EXPECT_EQ(record->pid, first.Pid());
  EXPECT_EQ(record->host, platform::HostName());
  const std::string refusal = "the backup prefix " + prefix + " in bucket " + bucket + " [s3] is in use by another run (" +
                              Format("process %lld on host %s, started %s", first.Pid(), record->host.c_str(),
                                     FormatIso8601(record->started).c_str()) +
                              "); its lock object " + lockKey + " expires at " + FormatIso8601(record->expires);
  auto result = run({"s3_backup", "-databasesource", other, "-databasedestination", prefix, "-s3bucket", bucket,
                "-awsregion", "us-east-1", "-y"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("[error] refusing to back up: " + refusal) + "\n" + Colored("[error] backup failed!") + "\n");
  const std::string fresh = MakeTempDir("s3-fresh") + "/r";
  result = run({"s3_restore", "-databasesource", fresh, "-databasedestination", prefix, "-s3bucket", bucket, "-awsregion",
           "us-east-1", "-y"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("[error] refusing to restore: " + refusal) + "\n" + Colored("[error] restore failed!") + "\n");
  // The target was never created, so the refusal came before any change on the local side.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // The held run does not end as a successful backup, and it still has to remove its lock objects
  // under both the data and the index prefix.
  EXPECT_EQ(first.Finish().exitCode, 1);
  for (const std::string& key : {lockKey, indexLockKey}) {
    auto gone = client.GetSmallObject(bucket, key);
    EXPECT_TRUE(gone.ok() && !gone->found) << key;
  }

  // The lock objects of killed runs, written here by hand.
  auto leave = [&](int64_t expires) {
    // The start time is 2024-05-01T10:00:00Z, as the messages below print it. An ASSERT in a
    // lambda leaves just the lambda, so a failed put is reported but does not stop the test.
    s3::LockRecord killed{"killed-run", "elsewhere", 4242, 1714557600, expires};
    auto put = client.PutSmallObject(bucket, lockKey, s3::EncodeLockRecord(killed), false);
    ASSERT_TRUE(put.ok() && *put == s3::Client::PutOutcome::Written) << put.message();
  };
  leave(4102444800);  // 2100-01-01
  result = backup({"-differential"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("[error] refusing to back up: the backup prefix " + prefix + " in bucket " + bucket +
                           " [s3] is in use by another run (process 4242 on host elsewhere, started "
                           "2024-05-01T10:00:00Z); its lock object " + lockKey + " expires at 2100-01-01T00:00:00Z") +
                       "\n" + Colored("[error] backup failed!") + "\n");
  // Ten minutes after the start time, 1714557600 + 600, and long past. This is the one difference
  // from the record above that was respected, so expiry alone decides whether the lock is
  // replaced.
  leave(1714558200);
  result = backup({"-differential"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("[s3] removed the lock object " + lockKey + " of process 4242 on host elsewhere, started "
                       "2024-05-01T10:00:00Z, which expired at 2024-05-01T10:10:00Z\n"),
            std::string::npos)
      << result.out;
  // The expired lock was replaced by the new run's own, and that one has to be gone as well once
  // the run has ended.
  auto gone = client.GetSmallObject(bucket, lockKey);
  EXPECT_TRUE(gone.ok() && !gone->found);
}

TEST_F(S3CommandsS3rver, RestoreRefusesObjectsThatDoNotMatchTheirChecksum) {
  ASSERT_EQ(backup({}).exitCode, 0);
  std::unique_ptr<s3::Client> store = client();
  ASSERT_TRUE(store);
  s3::Client& client = *store;
  // The body is sent with its own correct MD5, so the store accepts it. A disagreement can then
  // exist only between the body and the metadata or the chunk's footer, and it is left to the
  // restore to notice.
  auto put = [&](const std::string& name, const std::string& body, const s3::Metadata& metadata) {
    Status st = client.PutObject(bucket, prefix + "/" + name, body, Base64Encode(test::Md5Bytes(body)), metadata);
    ASSERT_TRUE(st.ok()) << st.message();
  };
  const std::string chunk = ReadFile(db + "/chunk-000000.000000");
  // A completed chunk ends in a 16-byte MD5 of everything before it, so the hash is computed
  // without those bytes.
  const std::string footer = test::Md5Hex(chunk.substr(0, chunk.size() - 16));
  std::string flipped = chunk;
  // One bit in the middle of the data is changed and the footer left alone, so the chunk keeps its
  // length and still carries the old hash.
  flipped[123456] ^= 4;
  const std::string chaser = ReadFile(db + "/chaser.chk");
  std::string changed = chaser;
  // Byte 1 of the little-endian number changes, 0x10 becoming 0x110: still eight bytes and a
  // plausible position, so the checksum is what has to give it away.
  changed[1] ^= 1;
  const std::string path = prefix;
  struct Case {
    std::string what;
    std::string name;
    std::string body;
    s3::Metadata metadata;
    std::string error;
  } cases[] = {
      {"a damaged chunk under its own footer hash", "chunk-000000.000000", flipped, {{"Vantry-Cli-Md5", footer}},
       path + "/chunk-000000.000000 does not match the hash in its footer (" + footer + "): its bytes give " +
           test::Md5Hex(flipped.substr(0, flipped.size() - 16))},
      {"a changed checkpoint", "chaser.chk", changed, {{"Vantry-Cli-Md5", test::Md5Hex(chaser)}},
       path + "/chaser.chk does not match the checksum the store keeps for it (" + test::Md5Hex(chaser) +
           "): the bytes received give " + test::Md5Hex(changed)},
      {"an object stored by something else", "chaser.chk", chaser, {},
       path + "/chaser.chk has no checksum in the store: its upload did not finish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.name, c.body, c.metadata);
    const std::string restored = MakeTempDir("s3-restored");
    auto r = run({"s3_restore", "-databasesource", restored, "-databasedestination", prefix,
                  "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"});
    EXPECT_EQ(r.exitCode, 1);
    // Three levels of message are expected in this order: the exact cause, the step that failed,
    // and the verdict on the whole run.
    EXPECT_EQ(r.err, Colored("[error] " + c.error) + "\n" +
                         Colored("[error] failed to restore data files to local data directory. details: failed to "
                                 "restore file") + "\n" + Colored("[error] restore failed!") + "\n");
    // The files are restored in name order: those after the failed one were never written, and
    // nothing read ahead of it is left.
    std::set<std::string> left, written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(restored))
      if (entry.is_regular_file()) left.insert(entry.path().filename().string());
    // The comparison is "less or equal", so the file that failed is itself expected to be there.
    // For chaser.chk the set is that one name; for chunk 0 it is chaser.chk and the chunk. The
    // listing of db is not recursive, so an index file found in the target would count as a
    // difference.
    for (const auto& entry : std::filesystem::directory_iterator(db))
      if (entry.is_regular_file() && entry.path().filename().string() <= c.name)
        written.insert(entry.path().filename().string());
    EXPECT_EQ(left, written);
    // Puts the right bytes and checksum back, so that each case fails for its own reason. A chunk
    // is stored with its footer hash, a checkpoint with the MD5 of the whole file.
    put(c.name, ReadFile(db + "/" + c.name), {{"Vantry-Cli-Md5", c.name == "chaser.chk" ? test::Md5Hex(chaser) : footer}});
  }
  // With all objects put back the same prefix restores, which ties the failures above to the
  // altered objects.
  auto result = run({"s3_restore", "-databasesource", MakeTempDir("s3-restored"), "-databasedestination", prefix,
                "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Stored names that Windows cannot hold, or that are one file to it, are refused by a restore on
// Windows before anything is emptied; elsewhere they are restored as they are.
TEST_F(S3CommandsS3rver, RestoreRefusesNamesTheLocalFileSystemCannotHold) {
  ASSERT_EQ(backup({}).exitCode, 0);
  std::unique_ptr<s3::Client> store = client();
  ASSERT_TRUE(store);
  auto put = [&](const std::string& name, const std::string& body) {
    // Each object gets a matching checksum, so a refusal can come from its name and not from its
    // content.
    Status st = store->PutObject(bucket, prefix + "/" + name, body, Base64Encode(test::Md5Bytes(body)),
                                 {{"Vantry-Cli-Md5", test::Md5Hex(body)}});
    ASSERT_TRUE(st.ok()) << st.message();
  };
  const std::string live = MakeTempDir("s3-live");
  // The shared check decides which names to try and what to expect; it is given the ways to store
  // an object, delete it and run a restore into the same local directory.
  test::ExpectNamesRefusedOnWindows(
      prefix, "s3", live, put,
      [&](const std::string& name) { ASSERT_TRUE(store->DeleteObject(bucket, prefix + "/" + name).ok()); },
      [&] {
        return run({"s3_restore", "-databasesource", live, "-databasedestination", prefix, "-s3bucket", bucket,
                    "-awsregion", "us-east-1", "-y"});
      },
      false);
}

TEST_F(S3CommandsS3rver, ASmallFileIsReadOnceForItsChecksumAndItsUpload) {
  // One read gives the checksum and the body, so a checkpoint rewritten meanwhile cannot leave an
  // object whose checksum describes other bytes.
  REQUIRE_STRACE();
  std::vector<std::string> args = {"admin", "s3_backup", "-databasesource", db, "-databasedestination", prefix,
                                   "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"};
  args.insert(args.end(), keys.begin(), keys.end());
  // Both calls are traced because the C library may open a file through either one.
  test::TracedRun traced = test::RunTraced(args, "open,openat", isolated(env));
  ASSERT_EQ(traced.result.exitCode, 0) << traced.result.err;
  for (const char* f : {"/chaser.chk", "/writer.chk", "/index/indexmap"}) EXPECT_EQ(traced.Opens(db + f), 1) << f;
}

TEST_F(S3CommandsS3rver, CredentialsFromTheEnvironmentAndFailuresWithoutSecrets) {
  // No keys on the command line: the default chain reads the environment.
  keys.clear();
  env["AWS_ACCESS_KEY_ID"] = "S3RVER";
  env["AWS_SECRET_ACCESS_KEY"] = "S3RVER";
  // An upload concurrency of 0 is passed on the way and must not keep the backup from finishing.
  auto result = backup({"-uploadconcurrency", "0"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[s3] using default AWS credentials chain\n"), std::string::npos);

  // Wrong keys: the service refuses, and the secret and token appear nowhere.
  keys = {"-awsaccesskeyid", "NOTAKEY", "-awssecretkey", "TopSecret/Key", "-awstoken", "TokenValue123"};
  // The working keys are still in the environment. That the service refuses the run shows that
  // keys from the command line take precedence over them.
  result = backup({});
  EXPECT_EQ(result.exitCode, 1);
  // The first request is the one for the run's lock.
  EXPECT_NE(result.err.find("[error] refusing to back up: the backup prefix " + prefix + " in bucket " + bucket +
                       " [s3] cannot be locked. details: GetObject \"" + bucket + "/" + prefix +
                       "/.vantry-cli-lock\": 403 Forbidden: InvalidAccessKeyId"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(EndsWith(result.err, Colored("[error] backup failed!") + "\n"));
  // The secret is searched for by the part before its slash, so a form in which the slash was
  // escaped would be found too.
  for (const char* secret : {"TopSecret", "TokenValue123"}) {
    EXPECT_EQ(result.out.find(secret), std::string::npos);
    EXPECT_EQ(result.err.find(secret), std::string::npos);
  }
}

// A restore empties the database only once the store has shown that it holds a backup: a
// mistyped prefix and refused keys leave the database as it was.
TEST_F(S3CommandsS3rver, RestoreFromAPrefixWithoutABackupLeavesTheDatabase) {
  // The second half of the test restores from this backup with wrong keys, so the keys must be the
  // only thing wrong there.
  ASSERT_EQ(backup({}).exitCode, 0);
  const std::string local = MakeTempDir("s3-live");
  // The content "live" marks the database as untouched: it is read again after each refused
  // restore.
  WriteFile(local + "/chaser.chk", "live");
  // This is the whole standard output expected. It ends with the line on credentials, so no step
  // that deletes or downloads may have been announced.
  const std::string head = out("* Operation Summary") + info("- Restore data from " + prefix + "-typo [s3] to " + local) +
                           info("- Restore indexes from " + prefix + "-typo/index [s3] to " + local + "/index") +
                           out("\n* Setting up restore source") + "[s3] AWS credentials provided by command line\n";
  auto result = run({"s3_restore", "-databasesource", local, "-databasedestination", prefix + "-typo", "-s3bucket", bucket,
                "-awsregion", "us-east-1", "-y"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, head);
  EXPECT_EQ(result.err, Colored("[error] " + prefix + "-typo [s3] holds no backup to restore: no chunk file and no "
                           "checkpoint file found") + "\n" + Colored("[error] restore failed!") + "\n");
  EXPECT_EQ(ReadFile(local + "/chaser.chk"), "live");

  // Now the prefix is right and the keys are wrong, and the run already fails at its first
  // request, the one for the lock.
  keys = {"-awsaccesskeyid", "NOTAKEY", "-awssecretkey", "TopSecret/Key"};
  result = run({"s3_restore", "-databasesource", local, "-databasedestination", prefix, "-s3bucket", bucket, "-awsregion",
           "us-east-1", "-y"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("[error] refusing to restore: the backup prefix " + prefix + " in bucket " + bucket +
                           " [s3] cannot be locked. details: GetObject \"" + bucket + "/" + prefix +
                           "/.vantry-cli-lock\": 403 Forbidden: InvalidAccessKeyId: The AWS Access Key Id you provided "
                           "does not exist in our records.") + "\n" + Colored("[error] restore failed!") + "\n");
  EXPECT_EQ(result.err.find("TopSecret"), std::string::npos);
  EXPECT_EQ(ReadFile(local + "/chaser.chk"), "live");
}

// An endpoint that refuses the connection is given up after three attempts, and each attempt made
// again is announced on standard error, beside the transcript.
TEST(S3Commands, RetriesOfARefusedEndpointAreAnnouncedAndFew) {
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(test::ClosedPort());
  auto result = RunCli({"admin", "s3_restore", "-databasesource", MakeTempDir("s3-local"), "-databasedestination", "b",
                   "-s3bucket", "bkt", "-awsregion", "us-east-1", "-awsaccesskeyid", "AK", "-awssecretkey", "SK", "-y"},
                  isolated({{"AWS_ENDPOINT_URL_S3", endpoint}}));
  EXPECT_EQ(result.exitCode, 1);
  std::vector<std::string> announced;
  // Keeps the announcements and drops the closing errors, which begin with a colour code and not
  // with "[s3] ".
  for (const std::string& line : Split(result.err, "\n"))
    if (StartsWith(line, "[s3] ")) announced.push_back(line);
  // Three attempts give two announcements, since the first attempt is not announced.
  ASSERT_EQ(announced.size(), 2u) << result.err;
  // The first request is the one for the run's lock.
  for (size_t i = 0; i < announced.size(); ++i) {
    // The system's error text and the length of the pause are left open; the start and the end of
    // the line are fixed. Index 0 is attempt 2 and index 1 is attempt 3.
    EXPECT_TRUE(StartsWith(announced[i], "[s3] GetObject \"bkt/b/.vantry-cli-lock\": GET \"" + endpoint +
                                             "/bkt/b/.vantry-cli-lock\": "))
        << announced[i];
    EXPECT_TRUE(EndsWith(announced[i], Format(" seconds (attempt %zu of 3)", i + 2))) << announced[i];
  }
  EXPECT_EQ(result.out.find("trying again"), std::string::npos);
}

TEST(S3Commands, DifferentialBackupOfAnUnchangedDatabaseOnlyAsksForChecksums) {
  std::string db = MakeTempDir("s3-db");
  std::filesystem::create_directories(db + "/index");
  // The content is plain random bytes and no real footer. The differential run is expected to take
  // the last 16 bytes as the chunk's checksum without hashing the chunk, which is what the table
  // below reproduces.
  std::string chunk = test::RandomBytes(9000, 5);
  WriteFile(db + "/chaser.chk", "12345678");
  WriteFile(db + "/chunk-000000.000000", chunk);
  WriteFile(db + "/chunk-000001.000000", chunk + "x");
  WriteFile(db + "/index/indexmap", "map");
  auto hex = [](const std::string& b) {
    std::string s;
    // unsigned char matters here: a negative char would be widened with its sign and print more
    // than two digits.
    for (unsigned char c : b) s += Format("%02x", c);
    return s;
  };
  // Maps request targets to the checksum the store returns. Checkpoints and index files use the
  // MD5 of the whole file, chunks their last 16 bytes in hex. The second chunk is one byte longer,
  // so its tail starts at 9001 - 16 = 8985.
  std::map<std::string, std::string> stored = {
      {"/bkt/b/chaser.chk", test::Md5Hex("12345678")},
      {"/bkt/b/chunk-000000.000000", hex(chunk.substr(chunk.size() - 16))},
      {"/bkt/b/chunk-000001.000000", hex((chunk + "x").substr(chunk.size() + 1 - 16))},
      {"/bkt/b/index/indexmap", test::Md5Hex("map")},
  };
  test::FakeServer server;
  test::FakeLockObjects locks;
  server.SetHandler([&](const test::RecordedRequest& request) {
    if (auto answer = locks.Answer(request)) return *answer;
    if (request.method == "GET" && StartsWith(request.target, "/bkt?"))
      return test::FakeResponse{200, "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated></ListMultipartUploadsResult>",
                                "application/xml", {{"Date", "Mon, 03 Jun 2024 10:00:00 GMT"}}};
    auto it = stored.find(request.target);
    // Anything other than a HEAD for a known object is answered with 500, so an attempted upload
    // or deletion would not be served.
    if (request.method != "HEAD" || it == stored.end()) return test::FakeResponse{500, "", "", {}};
    return test::FakeResponse{200, "", "", {{"x-amz-meta-vantry-cli-md5", it->second}}};
  });
  auto result = RunCli({"admin", "s3_backup", "-databasesource", db, "-databasedestination", "b", "-s3bucket", "bkt",
                   "-awsregion", "us-east-1", "-awsaccesskeyid", "AK", "-awssecretkey", "SK", "-differential"},
                  isolated({{"AWS_ENDPOINT_URL_S3", server.Url()}}));
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // Besides the run's lock objects and the look for unfinished uploads under each prefix, only
  // checksums are asked for.
  EXPECT_TRUE(locks.Objects().empty());
  // Lock traffic is taken out so that the requests left can be counted and addressed by position.
  auto reqs = test::FakeLockObjects::Without(server.Requests());
  // Four checksum requests, one per file, and two listings, one per prefix.
  ASSERT_EQ(reqs.size(), stored.size() + 2);
  // The delimiter keeps the first listing from descending into b/index/, which has a listing of
  // its own.
  EXPECT_EQ(reqs[0].target, "/bkt?delimiter=%2F&prefix=b%2F&uploads=");
  EXPECT_EQ(reqs[1].target, "/bkt?delimiter=%2F&prefix=b%2Findex%2F&uploads=");
  for (size_t i = 2; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "HEAD");
    EXPECT_EQ(reqs[i].body, "");
  }
}

// The look for unfinished multipart uploads is housekeeping: a store without the listing has
// nothing to clean, and one whose listing fails says so once, as a warning beside the transcript.
TEST(S3Commands, AListingOfUnfinishedUploadsThatFailsIsOneWarning) {
  std::string db = MakeTempDir("s3-db");
  std::filesystem::create_directories(db + "/index");
  WriteFile(db + "/chaser.chk", "12345678");
  WriteFile(db + "/index/indexmap", "map");
  // A store that does not implement the listing is passed over in silence; one that refuses it
  // causes a warning. The backup succeeds in both cases.
  struct Case {
    int status;
    std::string code, warning;
  } cases[] = {
      {501, "NotImplemented", ""},
      {403, "AccessDenied",
       "[s3] warning: could not look for unfinished multipart uploads under b: ListMultipartUploads \"bkt\": 403 "
       "Forbidden: AccessDenied: m\n"},
  };
  for (const auto& c : cases) {
    test::FakeServer server;
    test::FakeLockObjects locks;
    server.SetHandler([&](const test::RecordedRequest& request) {
      if (auto answer = locks.Answer(request)) return *answer;
      if (request.method == "GET" && StartsWith(request.target, "/bkt?"))
        return test::FakeResponse{c.status, "<Error><Code>" + c.code + "</Code><Message>m</Message></Error>",
                                  "application/xml", {}};
      // No object exists yet, so every file counts as new and is uploaded; the answer below
      // accepts those uploads.
      if (request.method == "HEAD") return test::FakeResponse{404, "", "", {}};
      return test::FakeResponse{200, "", "", {}};
    });
    auto r = RunCli({"admin", "s3_backup", "-databasesource", db, "-databasedestination", "b", "-s3bucket", "bkt",
                     "-awsregion", "us-east-1", "-awsaccesskeyid", "AK", "-awssecretkey", "SK", "-differential"},
                    isolated({{"AWS_ENDPOINT_URL_S3", server.Url()}}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("multipart"), std::string::npos) << r.out;
    // The database has two prefixes to look under, yet the exact comparison allows a single
    // warning, for b.
    EXPECT_EQ(r.err, c.warning);
  }
}

// Runs the same backup twice against a scripted store. The first run is killed while its part
// upload is held back; the clock is then moved on by 28.5 hours, and the second run must clean up
// after it. The handler keeps the list of uploads, so what the killed run began is found by the
// second.
TEST(S3Commands, ABackupAbortsTheMultipartUploadsThatKilledRunsLeft) {
  std::string db = MakeTempDir("s3-db");
  std::filesystem::create_directories(db + "/index");
  WriteFile(db + "/chaser.chk", "12345678");
  // A multipart upload of four parts: with one worker, the part it holds and the one queued, the
  // run is still reading the last chunk's private copy when it is killed.
  WriteFile(db + "/chunk-000000.000000", test::RandomCompletedChunk(16 << 20, 9));
  WriteFile(db + "/index/indexmap", "map");

  // A store with the uploads of other runs: one whose last part is recent (it is running), one
  // idle for over a day; their times and the service's clock are scripted.
  struct Upload {
    std::string key, id, initiated;
    std::vector<std::string> parts;  // LastModified of each
  };
  // Guards hold, clock, uploads and aborted, which the server's handler and the test body both
  // use.
  std::mutex mutex2;
  std::condition_variable released;
  bool hold = true;  // parts are not answered while set: the run is killed meanwhile
  // Sent as the Date of the XML answers and given to the lock objects. Idle times and expiry are
  // thus judged by the service's clock, whatever the local machine shows.
  std::string clock = "Sun, 02 Jun 2024 06:00:00 GMT";
  // Both uploads began at the same moment, so their start cannot tell them apart. Against the
  // later clock, 3 June 10:30, the last part of LIVE is ten minutes old and that of STALE 34.5
  // hours.
  std::vector<Upload> uploads = {
      {"b/index/ptable-live", "LIVE", "2024-06-01T00:00:00.000Z", {"2024-06-03T10:20:00.000Z"}},
      {"b/index/ptable-stale", "STALE", "2024-06-01T00:00:00.000Z", {"2024-06-02T00:00:00.000Z"}},
  };
  std::vector<std::string> aborted;
  // Atomic because the kill condition reads it without holding the mutex.
  std::atomic<bool> partArrived{false};
  test::FakeServer server;
  test::FakeLockObjects locks;
  server.SetHandler([&](const test::RecordedRequest& request) -> test::FakeResponse {
    std::unique_lock<std::mutex> lock(mutex2);
    // Lock objects are answered first and must stay first: their requests would otherwise match
    // the general branches below.
    if (auto answer = locks.Answer(request, clock)) return *answer;
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string query = request.target.find('?') == std::string::npos ? "" : request.target.substr(request.target.find('?') + 1);
    auto xml = [&](std::string body) { return test::FakeResponse{200, std::move(body), "application/xml", {{"Date", clock}}}; };
    if (request.method == "GET" && path == "/bkt") {
      // Cuts the prefix out of the query and turns %2F back into a slash:
      // "delimiter=%2F&prefix=b%2Findex%2F&uploads=" gives "b/index/".
      std::string prefix = query.substr(query.find("prefix=") + 7);
      prefix = prefix.substr(0, prefix.find('&'));
      for (size_t at; (at = prefix.find("%2F")) != std::string::npos;) prefix.replace(at, 3, "/");
      std::string body = "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>";
      // Imitates the delimiter: a key with a further slash after the prefix is left out, so
      // "b/index/ptable-live" is listed under "b/index/" but not under "b/".
      for (const Upload& u : uploads)
        if (StartsWith(u.key, prefix) && u.key.find('/', prefix.size()) == std::string::npos)
          body += "<Upload><Key>" + u.key + "</Key><UploadId>" + u.id + "</UploadId><Initiated>" + u.initiated +
                  "</Initiated></Upload>";
      return xml(body + "</ListMultipartUploadsResult>");
    }
    if (request.method == "GET" && StartsWith(query, "uploadId=")) {
      std::string body = "<ListPartsResult><IsTruncated>false</IsTruncated>";
      // Part numbers start at 1. An upload without recorded parts gets an empty list, as the
      // killed run's does, which leaves the time it was begun as the only sign of its age.
      for (const Upload& u : uploads)
        if (query == "uploadId=" + u.id)
          for (size_t i = 0; i < u.parts.size(); ++i)
            body += Format("<Part><PartNumber>%zu</PartNumber><LastModified>%s</LastModified></Part>", i + 1,
                           u.parts[i].c_str());
      return xml(body + "</ListPartsResult>");
    }
    if (request.method == "HEAD") return {404, "", "", {}};
    if (request.method == "POST" && query == "uploads=") {
      // Two uploads are scripted, so the first one begun by the program becomes RUN2. Entries are
      // never removed from the list, which keeps later ids distinct.
      std::string id = "RUN" + std::to_string(uploads.size());
      // substr(5) drops "/bkt/" and leaves the key.
      uploads.push_back({path.substr(5), id, "2024-06-02T06:00:00.000Z", {}});
      return xml("<InitiateMultipartUploadResult><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>");
    }
    if (request.method == "PUT" && query.find("partNumber=") != std::string::npos) {
      if (hold) partArrived = true;
      // Waiting gives the mutex up, so other requests and the test body can go on meanwhile. The
      // limit of 30 seconds keeps the handler from hanging if hold is never cleared.
      released.wait_for(lock, std::chrono::seconds(30), [&] { return !hold; });
      return {200, "", "", {{"ETag", "\"p\""}}};
    }
    // A copy is also a PUT and differs by its source header, so it has to be recognised before the
    // plain PUT below.
    if (request.method == "PUT" && !request.Header("x-amz-copy-source").empty())
      return xml("<CopyObjectResult><ETag>\"o\"</ETag></CopyObjectResult>");
    if (request.method == "PUT") return {200, "", "", {{"ETag", "\"o\""}}};
    // The POST that begins an upload was handled above; what arrives here is taken as the request
    // to complete one.
    if (request.method == "POST") return xml("<CompleteMultipartUploadResult/>");
    if (request.method == "DELETE") {
      aborted.push_back(path.substr(5) + " " + query);
      return {204, "", "", {}};
    }
    return {400, "", "", {}};
  });
  const std::string tmp = MakeTempDir("s3-tmp");
  RunOptions options = isolated({{"AWS_ENDPOINT_URL_S3", server.Url()}});
  // Both runs use the same temporary directory, which lets the second one find the private copy
  // the killed run left there.
  for (const auto& [k, v] : test::TempDirEnv(tmp)) options.env[k] = v;
  const std::vector<std::string> args = {"admin", "s3_backup", "-databasesource", db, "-databasedestination", "b",
                                         "-s3bucket", "bkt", "-awsregion", "us-east-1", "-awsaccesskeyid", "AK",
                                         "-awssecretkey", "SK", "-differential", "-uploadconcurrency", "1"};
  // Kills the program once a part has reached the server, when the upload is certain to have begun
  // and cannot have been completed.
  options.killWhen = [&] { return partArrived.load(); };
  auto killed = RunCli(args, options);
  // 128 + 9 is the shell's convention for a process ended by signal 9, SIGKILL, which a program
  // cannot catch to clean up after itself.
  ASSERT_EQ(killed.exitCode, 128 + 9) << killed.out << killed.err;
  {
    std::lock_guard<std::mutex> lock(mutex2);
    EXPECT_TRUE(aborted.empty()) << "nothing was idle for a day yet";
    hold = false;
    // Moves the time past a day for STALE and for the killed run's upload, but not for LIVE. It is
    // changed under the mutex together with hold, so a request sees either both old values or both
    // new ones.
    clock = "Mon, 03 Jun 2024 10:30:00 GMT";
  }
  released.notify_all();

  // partArrived stays true from the first run, so with the condition left in place the second run
  // would be killed too.
  options.killWhen = nullptr;
  auto result = RunCli(args, options);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // The killed run also left its private copy of the last chunk, which this run removes first,
  // and its lock objects, expired by the service's clock, which this run replaces.
  const std::string removal = "\x1b[0;0mremoved " + tmp + "/lastchunk";
  size_t at = result.out.find(removal);
  ASSERT_NE(at, std::string::npos) << result.out;
  // The name of the copy goes on after "lastchunk" and is not known in advance. The whole line is
  // cut out, including its newline, so that the fixed text around it can be compared in one piece.
  result.out.erase(at, result.out.find('\n', at) + 1 - at);
  // The lock lines contain a process number and are cut out in the same way, after a check of the
  // expiry: ten minutes after the first clock, 06:00.
  for (const char* prefix : {"b", "b/index"}) {
    at = result.out.find(Format("[s3] removed the lock object %s/.vantry-cli-lock of process ", prefix));
    ASSERT_NE(at, std::string::npos) << result.out;
    size_t end = result.out.find('\n', at) + 1;
    EXPECT_NE(result.out.substr(at, end - at).find(", which expired at 2024-06-02T06:10:00Z\n"), std::string::npos) << result.out;
    result.out.erase(at, end - at);
  }
  // With the varying lines gone, the two abort messages must stand directly between the setup and
  // the copying. Any further message, such as one about LIVE, would break the match.
  EXPECT_NE(result.out.find(out("\n* Setting up backup destination") + "[s3] AWS credentials provided by command line\n" +
                       "[s3] aborted the multipart upload of b/chunk-000000.000000 begun 2024-06-02T06:00:00.000Z, "
                       "left unfinished by an interrupted backup\n"
                       "[s3] aborted the multipart upload of b/index/ptable-stale begun 2024-06-01T00:00:00.000Z, "
                       "left unfinished by an interrupted backup\n" +
                       out("\n* Copying checkpoint files")),
            std::string::npos)
      << result.out;
  std::lock_guard<std::mutex> lock(mutex2);
  // The data prefix is cleaned before the index prefix, which gives this order. LIVE is missing
  // because its last part is recent.
  EXPECT_EQ(aborted, (std::vector<std::string>{"b/chunk-000000.000000 uploadId=RUN2", "b/index/ptable-stale uploadId=STALE"}));
}

}  // namespace
// A store the restore cannot finish from is refused before the database is emptied: one that
// lacks a file of the database, and one whose files do not fit where they go.
TEST_F(S3CommandsS3rver, RestoreRefusesAStoreItCannotFinishFrom) {
  ASSERT_EQ(backup({}).exitCode, 0);
  std::unique_ptr<s3::Client> store = client();
  ASSERT_TRUE(store);
  s3::Client& client = *store;
  const std::string local = MakeTempDir("s3-live");
  // The local content that both the emptying and the restoring would destroy; it is read again at
  // the end.
  WriteFile(local + "/chaser.chk", "live");
  auto restore = [&](const std::string& into) {
    return run({"s3_restore", "-databasesource", into, "-databasedestination", prefix, "-s3bucket", bucket,
                "-awsregion", "us-east-1", "-y"});
  };
#ifndef _WIN32
  // Seven MiB of chunk onto one MiB of room.
  const std::string small = MakeTempDir("s3-small") + "/fs";
  test::SmallFileSystem fs(small, "1m");
  // The checks run only when the small file system could be set up; otherwise this part is passed
  // over and the test goes on with the missing chunk.
  if (fs.error().empty()) {
    auto result = restore(small + "/db");
    EXPECT_EQ(result.exitCode, 1);
    // The figure is the total for the backup: 7 << 20 is 7340032, and the other 4164 bytes are the
    // smaller files. Changing the size of a file in the fixture changes this number.
    EXPECT_NE(result.err.find("[error] not enough free space to restore into " + small + "/db and " + small +
                         "/db/index: 7344196 bytes to copy, "),
              std::string::npos)
        << result.err;
  }
#endif
  // Chunk 1 and the checkpoints stay in the store, so the prefix still looks like a backup, and
  // the refusal has to name the gap instead of reporting that nothing was found.
  ASSERT_TRUE(client.DeleteObject(bucket, prefix + "/chunk-000000.000000").ok());
  auto found = restore(local);
  EXPECT_EQ(found.exitCode, 1);
  EXPECT_EQ(found.err, Colored("[error] " + prefix + " [s3] holds no complete backup to restore: chunk 0 has no chunk file "
                           "(chunk-000000.000000)") + "\n" + Colored("[error] restore failed!") + "\n");
  EXPECT_EQ(ReadFile(local + "/chaser.chk"), "live");
}

// Two chunks swapped in the store, each with its own metadata, pass the store's checksums; their
// headers tell.
TEST_F(S3CommandsS3rver, RestoreChecksChunkHeadersAgainstTheirNames) {
  // Chunk 1 is rewritten as a completed chunk so that both chunks to be swapped have a valid
  // footer. Chunk 2 becomes the open one, and the writer's position moves into it to match.
  WriteFile(db + "/chunk-000001.000000", test::RandomChunk(1, 4096, 2));
  WriteFile(db + "/chunk-000002.000000", test::RandomChunk(2, 4096, 3, false));
  WriteFile(db + "/writer.chk", test::LittleEndian64(2 * test::kChunkSize + 0x20));
  ASSERT_EQ(backup({}).exitCode, 0);
  std::unique_ptr<s3::Client> store = client();
  ASSERT_TRUE(store);
  s3::Client& client = *store;
  const std::string first = prefix + "/chunk-000000.000000", body = prefix + "/chunk-000001.000000";
  // The destination comes before the source in these calls. The swap needs a third name, since the
  // first copy over either chunk would lose its content; the extra object is deleted afterwards so
  // that the prefix holds nothing but the backup.
  ASSERT_TRUE(client.CopyObject(bucket, prefix + "/swap", bucket, first).ok());
  ASSERT_TRUE(client.CopyObject(bucket, first, bucket, body).ok());
  ASSERT_TRUE(client.CopyObject(bucket, body, bucket, prefix + "/swap").ok());
  ASSERT_TRUE(client.DeleteObject(bucket, prefix + "/swap").ok());
  auto result = run({"s3_restore", "-databasesource", MakeTempDir("s3-restored"), "-databasedestination", prefix,
                "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"});
  EXPECT_EQ(result.exitCode, 1);
  // The object named chunk 0 now has the bytes of chunk 1. Both its footer and its metadata agree
  // with those bytes, so the header is what is left to contradict the name.
  EXPECT_EQ(result.err, Colored("[error] " + first + " begins at chunk 1 by its header, not at chunk 0 as its name says") + "\n" +
                       Colored("[error] failed to restore data files to local data directory. details: failed to "
                               "restore file") + "\n" + Colored("[error] restore failed!") + "\n");
}

// A completed chunk whose bytes do not match its footer hash is stored as it is, named in an
// error, and the backup goes on to its end and fails.
TEST_F(S3CommandsS3rver, ABackupChecksEachCompletedChunkItSends) {
  std::string chunk = ReadFile(db + "/chunk-000000.000000");
  // Taken before the bit is changed, so this is the hash the footer still holds; the hash of the
  // changed bytes is computed again for the message.
  const std::string footer = test::Md5Hex(chunk.substr(0, chunk.size() - 16));
  chunk[1000] ^= 1;
  WriteFile(db + "/chunk-000000.000000", chunk);
  auto result = backup({});
  EXPECT_EQ(result.exitCode, 1);
  // The chunk is named as it is found and counted once more at the end, before the verdict. The
  // exit code is 1 although all files were stored.
  EXPECT_EQ(result.err, Colored("[error] " + db + "/chunk-000000.000000 does not match the hash in its footer (" + footer +
                           "): its bytes give " + test::Md5Hex(chunk.substr(0, chunk.size() - 16))) + "\n" +
                       Colored("[error] the backup holds every file, but 1 of the chunks it copied does not match the "
                               "hash in their footer: their copies are kept as they are") + "\n" +
                       Colored("[error] backup failed!") + "\n");
  EXPECT_NE(result.out.find("[s3] uploading chunk-000001.000000\n"), std::string::npos) << "the backup went on";
}

}  // namespace vantry
