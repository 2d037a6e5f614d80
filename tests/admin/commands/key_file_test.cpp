// The storage account key read from a file ("-storageaccountkey @path"), so that it stays out of
// the process list: a backup and a restore through Azurite, what a running command shows to
// other users, and the errors of a file that cannot serve.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "support/backup_support.h"
#include "base/strings.h"
#include "support/azurite.h"
#include "support/fault_proxy.h"
#include "support/process_list.h"

using namespace vantry::test;

namespace {

class AzureKeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("vantry-azure-keyfile");
    db = root + "/db";
    container = "k-" + vantry::ToLower(::testing::UnitTest::GetInstance()->current_test_info()->name());
    rng.seed(5);
    files = {{"chaser.chk", Checkpoint(1000)},
             {"writer.chk", Checkpoint(2000)},
             {"chunk-000000.000000", ChunkBytes(0, RandomBytes(rng, 100000), true)},
             {"index/indexmap", IndexMapText(2, 1000, 1000, {})}};
    WriteTree(db, files);
  }

  std::string keyFile(const std::string& name, const std::string& content) {
    std::string path = root + "/" + name;
    WriteFile(path, content);
    chmod(path.c_str(), 0600);
    return path;
  }

  RunResult run(const std::string& command, const std::string& into, const std::string& key,
                const std::string& endpoint) {
    RunOptions options;
    options.cwd = root;
    options.env["AZURE_STORAGE_SERVICE_ENDPOINT"] = endpoint;
    RunResult r = RunCli({"admin", command, "-databasesource", into, "-storageaccountname", kTestAccount,
                          "-storageaccountkey", key, "-databasecontainer", container, "-y"},
                         options);
    EXPECT_EQ(r.out.find(kTestKey), std::string::npos) << "the account key shows on standard output";
    EXPECT_EQ(r.err.find(kTestKey), std::string::npos) << "the account key shows on standard error";
    return r;
  }

  std::string root, db, container;
  std::mt19937_64 rng;
  std::map<std::string, std::string> files;
};

TEST_F(AzureKeyFile, BackupAndRestoreWithTheKeyInAFile) {
  REQUIRE_AZURITE();
  // Written the way an editor or a secret store writes it: one line break at the end, and from
  // Notepad with a byte-order mark before the key.
  for (std::string content : {std::string(kTestKey) + "\n", std::string(kTestKey) + "\r\n", std::string(kTestKey),
                              "\xEF\xBB\xBF" + std::string(kTestKey) + "\r\n"}) {
    std::string key = "@" + keyFile("account.key", content);
    RunResult r = run("azure_backup", db, key, azurite.endpoint);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string into = root + "/restored";
    r = run("azure_restore", into, key, azurite.endpoint);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto expected = files;
    expected["truncate.chk"] = files["chaser.chk"];
    EXPECT_EQ(ReadTree(into), expected);
  }
  // A second line break belongs to the value, which is then no key the service accepts.
  RunResult r = run("azure_backup", db, "@" + keyFile("account.key", std::string(kTestKey) + "\n\n"),
                    azurite.endpoint);
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(AzureKeyFile, TheProcessListShowsThePathNotTheKey) {
  REQUIRE_AZURITE();
  std::string path = keyFile("account.key", std::string(kTestKey) + "\n");
  // The proxy reads the process list while the command waits for its first answer.
  std::vector<std::string> seen;
  std::mutex m;
  FaultProxy proxy(azurite.endpoint, [&](const std::string&, const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    if (seen.empty()) seen = CommandLinesHolding(container);
    return Fault::None;
  });
  RunResult r = run("azure_backup", db, "@" + path, proxy.Url());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("-storageaccountkey @" + path), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].find(kTestKey), std::string::npos) << seen[0];
}

TEST_F(AzureKeyFile, AFileThatCannotServeStopsTheCommandBeforeAnything) {
  std::string empty = keyFile("empty.key", "\r\n");
  std::filesystem::create_directories(root + "/keys.d");
  struct Case {
    std::string key;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"@" + root + "/missing.key",
            "[error] the file that contains the storage account key could not be found, please check that the "
            "supplied file path exists at " + root + "/missing.key"},
           {"@" + root + "/keys.d", "[error] error reading " + root + "/keys.d: Is a directory"},
           {"@" + empty, "[error] the file that contains the storage account key is empty: " + empty},
       }) {
    for (const char* command : {"azure_backup", "azure_restore"}) {
      RunResult r = run(command, root + "/untouched", c.key, "http://127.0.0.1:1/unused");
      EXPECT_EQ(r.exitCode, 1) << command;
      EXPECT_EQ(r.out, "") << command;
      EXPECT_EQ(r.err, Err(c.err)) << command;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(root + "/untouched"));
}

}  // namespace
