// admin s3_backup and admin s3_restore run as the operator runs them: exact output, full and
// differential backups and restores through s3rver, and the requests a scripted server sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "cli/strings.h"
#include "support/db_writer.h"
#include "support/fake_server.h"
#include "support/run_cli.h"
#include "support/test_services.h"

namespace vantry {
namespace {

using test::Colored;
using test::MakeTempDir;
using test::ReadFile;
using test::RunCli;
using test::RunOptions;
using test::WriteFile;

std::string out(const std::string& t) { return Colored(t, 34) + "\n"; }
std::string info(const std::string& t) { return Colored(t, 0) + "\n"; }

std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng() | 1);
  return s;
}

// Keeps the default credential chain away from the machine's own files and metadata service.
RunOptions isolated(const std::map<std::string, std::string>& env) {
  RunOptions o;
  o.env = env;
  o.env["HOME"] = MakeTempDir("s3-home");
  o.env["AWS_EC2_METADATA_DISABLED"] = "true";
  o.unsetEnv = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_ENDPOINT_URL"};
  return o;
}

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
  auto r = RunCli({"admin", "s3_backup", "-help"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Colored(backupHelp) + "\n");
  EXPECT_EQ(r.err, "");

  r = RunCli({"admin", "s3_restore", "--help"});
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> lines = Split(r.out, "\n");
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "\x1b[0;0mUsage: s3_restore [options]");
  EXPECT_EQ(lines[1], "  Restores an Vantry database from an S3 bucket");
  EXPECT_EQ(lines[2], "Options:");
  const char* options[] = {"databasesource", "databasedestination", "s3bucket", "indexsource", "indexdestination",
                           "awsregion", "awsaccesskeyid", "awssecretkey", "awstoken", "y"};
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

class S3CommandsS3rver : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_SERVICE(svc, "s3rver");
    env = {{"AWS_ENDPOINT_URL_S3", svc.Get("S3RVER_ENDPOINT")}};
    bucket = svc.Get("S3RVER_BUCKET");
    keys = {"-awsaccesskeyid", svc.Get("S3RVER_ACCESS_KEY"), "-awssecretkey", svc.Get("S3RVER_SECRET_KEY")};
    prefix = std::string("cmd/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    db = MakeTempDir("s3-db");
    std::filesystem::create_directories(db + "/index");
    WriteFile(db + "/chaser.chk", std::string("\x10\0\0\0\0\0\0\0", 8));
    WriteFile(db + "/writer.chk", std::string("\x20\0\0\0\0\0\0\0", 8));
    WriteFile(db + "/chunk-000000.000000", randomBytes(7 << 20, 1));  // completed: a footer hash
    WriteFile(db + "/chunk-000001.000000", randomBytes(4096, 2) + std::string(16, '\0'));  // not completed
    WriteFile(db + "/index/indexmap", "indexmap");
  }

  test::RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"admin"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), keys.begin(), keys.end());
    return RunCli(all, isolated(env));
  }
  test::RunResult backup(const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"s3_backup", "-databasesource", db, "-databasedestination", prefix,
                                  "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a);
  }

  std::map<std::string, std::string> env;
  std::vector<std::string> keys;
  std::string bucket, prefix, db;
};

TEST_F(S3CommandsS3rver, FullBackupPrintsEveryStep) {
  auto r = backup({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto file = [&](const std::string& local, const std::string& key) {
    return info("\n" + local + " -> " + key + " [s3] ") + "[s3] computing md5 checksum of " +
           std::filesystem::path(local).filename().string() + "\n[s3] uploading " +
           std::filesystem::path(local).filename().string() + "\n";
  };
  std::string p = prefix;
  std::string expected =
      out("* Operation Summary") + info("- Backup data from " + db + " to " + p + " [s3]") +
      info("- Backup indexes from " + db + "/index to " + p + "/index [s3]") + out("\n* Setting up backup destination") +
      "[s3] AWS credentials provided by command line\n" + out("\n* Cleaning existing files from " + p + " [s3]") +
      "[s3] deleting files from " + p + " in bucket " + bucket + "\n" +
      out("\n* Cleaning existing files from " + p + "/index [s3]") + "[s3] deleting files from " + p +
      "/index in bucket " + bucket + "\n" + out("\n* Copying checkpoint files") +
      file(db + "/chaser.chk", p + "/chaser.chk") + file(db + "/writer.chk", p + "/writer.chk") +
      out("\n* Copying index files") + file(db + "/index/indexmap", p + "/index/indexmap") +
      out("\n* Copying chunk files") + file(db + "/chunk-000000.000000", p + "/chunk-000000.000000") +
      file(db + "/chunk-000001.000000", p + "/chunk-000001.000000") + out("\n* Backup successful!");
  EXPECT_EQ(r.out, expected);
}

TEST_F(S3CommandsS3rver, DifferentialBackupsAndRestoreRoundTrip) {
  ASSERT_EQ(backup({}).exitCode, 0);

  // Nothing changed: the completed chunk and the checkpoints are skipped; the unfinished chunk
  // has no checksum and goes up again.
  auto r = backup({"-differential", "-deleteextra"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* f : {"/chaser.chk", "/writer.chk", "/index/indexmap", "/chunk-000000.000000"})
    EXPECT_NE(r.out.find(info("\n" + db + f + " -> " + prefix + f + " [s3] (skipped)")), std::string::npos) << f;
  EXPECT_NE(r.out.find(info("\n" + db + "/chunk-000001.000000 -> " + prefix + "/chunk-000001.000000 [s3] (new)")),
            std::string::npos);
  EXPECT_NE(r.out.find(out("No extraneous file found")), std::string::npos);

  // A changed checkpoint is written beside the old one and swapped in; a new chunk is new; a
  // file the database no longer has is deleted.
  WriteFile(db + "/chaser.chk", std::string("\x30\0\0\0\0\0\0\0", 8));
  WriteFile(db + "/chunk-000002.000000", randomBytes(6 << 20, 3));
  std::filesystem::remove(db + "/writer.chk");
  r = backup({"-differential", "-deleteextra"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string p = prefix;
  for (const std::string& line :
       {info("\n" + db + "/chaser.chk -> " + p + "/chaser.chk.updated [s3] (updated)"),
        info("\n" + db + "/chunk-000002.000000 -> " + p + "/chunk-000002.000000 [s3] (new)"),
        info("\nrename " + p + "/chaser.chk [s3] -> " + p + "/chaser.chk.old [s3]"),
        info("rename " + p + "/chaser.chk.updated [s3] -> " + p + "/chaser.chk [s3]"),
        info("\ndelete " + p + "/chaser.chk.old [s3]"), info("\ndelete " + p + "/writer.chk [s3]")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;

  std::string restored = MakeTempDir("s3-restored");
  WriteFile(restored + "/stale", "x");
  r = run({"s3_restore", "-databasesource", restored, "-databasedestination", prefix, "-s3bucket", bucket,
           "-awsregion", "us-east-1", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(info("\n" + p + "/chunk-000002.000000 [s3] -> " + restored) + "[s3] downloading " + p +
                       "/chunk-000002.000000\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(restored + "/stale"));
  EXPECT_FALSE(std::filesystem::exists(restored + "/writer.chk"));
  for (const char* f : {"/chaser.chk", "/chunk-000000.000000", "/chunk-000001.000000", "/chunk-000002.000000",
                        "/index/indexmap"})
    EXPECT_TRUE(ReadFile(restored + f) == ReadFile(db + f)) << f;
  EXPECT_EQ(ReadFile(restored + "/truncate.chk"), ReadFile(db + "/chaser.chk"));
}

TEST_F(S3CommandsS3rver, CredentialsFromTheEnvironmentAndFailuresWithoutSecrets) {
  // No keys on the command line: the default chain reads the environment.
  keys.clear();
  env["AWS_ACCESS_KEY_ID"] = "S3RVER";
  env["AWS_SECRET_ACCESS_KEY"] = "S3RVER";
  auto r = backup({"-uploadconcurrency", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[s3] using default AWS credentials chain\n"), std::string::npos);

  // Wrong keys: the service refuses, and the secret and token appear nowhere.
  keys = {"-awsaccesskeyid", "NOTAKEY", "-awssecretkey", "TopSecret/Key", "-awstoken", "TokenValue123"};
  r = backup({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("[error] failed to empty data destination directory. details: failed to delete destination "
                       "directories in aws bucket: ListObjectsV2 \"" + bucket + "\": 403 Forbidden: InvalidAccessKeyId"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(EndsWith(r.err, Colored("[error] backup failed!") + "\n"));
  for (const char* secret : {"TopSecret", "TokenValue123"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
}

// A restore empties the database only once the store has shown that it holds a backup: a
// mistyped prefix and refused keys leave the database as it was.
TEST_F(S3CommandsS3rver, RestoreFromAPrefixWithoutABackupLeavesTheDatabase) {
  ASSERT_EQ(backup({}).exitCode, 0);
  const std::string local = MakeTempDir("s3-live");
  WriteFile(local + "/chaser.chk", "live");
  const std::string head = out("* Operation Summary") + info("- Restore data from " + prefix + "-typo [s3] to " + local) +
                           info("- Restore indexes from " + prefix + "-typo/index [s3] to " + local + "/index") +
                           out("\n* Setting up restore source") + "[s3] AWS credentials provided by command line\n";
  auto r = run({"s3_restore", "-databasesource", local, "-databasedestination", prefix + "-typo", "-s3bucket", bucket,
                "-awsregion", "us-east-1", "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, head);
  EXPECT_EQ(r.err, Colored("[error] " + prefix + "-typo [s3] holds no backup to restore: no chunk file and no "
                           "checkpoint file found") + "\n" + Colored("[error] restore failed!") + "\n");
  EXPECT_EQ(ReadFile(local + "/chaser.chk"), "live");

  keys = {"-awsaccesskeyid", "NOTAKEY", "-awssecretkey", "TopSecret/Key"};
  r = run({"s3_restore", "-databasesource", local, "-databasedestination", prefix, "-s3bucket", bucket, "-awsregion",
           "us-east-1", "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Colored("[error] " + prefix + " [s3] holds no backup to restore. details: ListObjectsV2 \"" + bucket +
                           "\": 403 Forbidden: InvalidAccessKeyId: The AWS Access Key Id you provided does not exist "
                           "in our records.") + "\n" + Colored("[error] restore failed!") + "\n");
  EXPECT_EQ(r.err.find("TopSecret"), std::string::npos);
  EXPECT_EQ(ReadFile(local + "/chaser.chk"), "live");
}

TEST(S3Commands, DifferentialBackupOfAnUnchangedDatabaseOnlyAsksForChecksums) {
  std::string db = MakeTempDir("s3-db");
  std::filesystem::create_directories(db + "/index");
  std::string chunk = randomBytes(9000, 5);
  WriteFile(db + "/chaser.chk", "12345678");
  WriteFile(db + "/chunk-000000.000000", chunk);
  WriteFile(db + "/chunk-000001.000000", chunk + "x");
  WriteFile(db + "/index/indexmap", "map");
  auto hex = [](const std::string& b) {
    std::string s;
    for (unsigned char c : b) s += Format("%02x", c);
    return s;
  };
  std::map<std::string, std::string> stored = {
      {"/bkt/b/chaser.chk", test::Md5Hex("12345678")},
      {"/bkt/b/chunk-000000.000000", hex(chunk.substr(chunk.size() - 16))},
      {"/bkt/b/chunk-000001.000000", hex((chunk + "x").substr(chunk.size() + 1 - 16))},
      {"/bkt/b/index/indexmap", test::Md5Hex("map")},
  };
  test::FakeServer server;
  server.SetHandler([&](const test::RecordedRequest& r) {
    auto it = stored.find(r.target);
    if (r.method != "HEAD" || it == stored.end()) return test::FakeResponse{500, "", "", {}};
    return test::FakeResponse{200, "", "", {{"x-amz-meta-vantry-cli-md5", it->second}}};
  });
  auto r = RunCli({"admin", "s3_backup", "-databasesource", db, "-databasedestination", "b", "-s3bucket", "bkt",
                   "-awsregion", "us-east-1", "-awsaccesskeyid", "AK", "-awssecretkey", "SK", "-differential"},
                  isolated({{"AWS_ENDPOINT_URL_S3", server.Url()}}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), stored.size());
  for (const auto& q : reqs) {
    EXPECT_EQ(q.method, "HEAD");
    EXPECT_EQ(q.body, "");
  }
}

}  // namespace
}  // namespace vantry
