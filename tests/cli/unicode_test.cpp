// Names, paths and passwords outside ASCII arrive as UTF-8 and reach the disk, the server and the
// console unchanged (Windows hands a program its arguments in the ANSI code page unless it asks
// for the wide command line, and opens narrow paths in it too).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "platform/utf8_path.h"
#include "support/fake_server.h"
#include "support/run_cli.h"
#include "web/http.h"

using namespace vantry::test;
using vantry::platform::PathFromUtf8;
namespace fs = std::filesystem;

namespace {

// Cyrillic, Latin with a diacritic, CJK and a character beyond the basic plane (four UTF-8 bytes).
const std::string kName = "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-\xc3\xa9-\xe6\x97\xa5-\xf0\x9f\x94\x91";

TEST(NonAsciiArguments, DirectoryNamesReachTheDiskAndTheConsole) {
  const std::string dir = MakeTempDir("vantry-unicode");
  auto r = RunCli({"certificates", "create_ca", "-out", kName}, {.cwd = dir});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Colored("A CA certificate & key file have been generated in the '" + kName + "' directory", 34) +
                       "\n");
  EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(dir + "/" + kName + "/ca.key")));
  EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(dir + "/" + kName + "/ca.crt")));
}

TEST(NonAsciiArguments, CredentialsAreSentAsUtf8) {
  FakeServer server;
  server.On("GET", "/users/", {200, R"({"data":[]})"});
  const std::string user = "j\xc3\xb6rg";
  const std::string password = "p\xc3\xa4ss-\xe2\x9c\x93-" + kName;
  auto r = RunCli({"-serverurl", server.Url(), "-username", user, "-password", password, "-output", "json", "user",
                   "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + vantry::Base64Encode(user + ":" + password));
}

TEST(NonAsciiArguments, DatabaseAndBackupPathsOpenAsGiven) {
  const std::string root = MakeTempDir("vantry-unicode");
  const std::string db = root + "/" + kName + "-db";
  fs::copy(PathFromUtf8(std::string(VANTRY_SOURCE_DIR) + "/examples/sample-db"), PathFromUtf8(db),
           fs::copy_options::recursive);

  auto r = RunCli({"admin", "verify_db", "-databasepath", db}, {.cwd = root});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Last chunk number: 3"), std::string::npos) << r.out;

  const std::string bk = root + "/" + kName + "-bk";
  r = RunCli({"admin", "backup", "-databasesource", db, "-databasedestination", bk, "-y"},
             {.env = TempDirEnv(root), .cwd = root});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\n" + db + "/chunk-000003.000000 -> " + bk + "/chunk-000003.000000 [local] "),
            std::string::npos)
      << r.out;
  const std::string restored = root + "/" + kName + "-restored";
  r = RunCli({"admin", "restore", "-databasesource", restored, "-databasedestination", bk, "-y"},
             {.env = TempDirEnv(root), .cwd = root});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"chunk-000000.000001", "chunk-000003.000000", "writer.chk", "index/indexmap"}) {
    EXPECT_EQ(ReadFile(restored + "/" + name),
              ReadFile(std::string(VANTRY_SOURCE_DIR) + "/examples/sample-db/" + name))
        << name;
  }
}

}  // namespace
