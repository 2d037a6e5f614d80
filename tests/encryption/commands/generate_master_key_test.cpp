#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>

#include "support/file_mode.h"
#include "support/child_process.h"
#include "support/run_cli.h"

namespace vantry::test {
namespace {

const int kRed = 31, kYellow = 33, kBlue = 34;
const std::string kBackup =
    "Please keep a safe backup of your master key! If you lose it, you'll lose all access to your data!";

RunResult generate(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), {"encryption", "generate-master-key"});
  RunOptions o;
  o.cwd = cwd;
  return RunCli(args, o);
}

// The 32 key bytes of a key file, after checking that it is exactly one PEM block on three lines.
std::string keyBytes(const std::string& text) {
  const std::string begin = "-----BEGIN VANTRYDB MASTER KEY-----\n", end = "-----END VANTRYDB MASTER KEY-----\n";
  EXPECT_EQ(text.size(), begin.size() + 45 + end.size()) << text;
  if (text.size() != begin.size() + 45 + end.size()) return "";
  EXPECT_EQ(text.substr(0, begin.size()), begin);
  EXPECT_EQ(text.substr(begin.size() + 44, 1), "\n");
  EXPECT_EQ(text.substr(begin.size() + 45), end);
  std::string base64 = text.substr(begin.size(), 44);
  unsigned char out[48];
  int count = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(base64.data()), 44);
  EXPECT_EQ(count, 33) << "44 Base64 characters decode to 32 bytes and one padding byte";
  EXPECT_EQ(base64.substr(43), "=") << base64;
  return std::string(reinterpret_cast<char*>(out), 32);
}

TEST(GenerateMasterKey, WritesOneOwnerOnlyKeyAndNeverOverwritesIt) {
  std::string dir = MakeTempDir();
  auto result = generate({}, dir);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Colored("Master key successfully generated: keys/1.vantrydb.master.key", kBlue) + "\n");
  EXPECT_EQ(result.err, Colored(kBackup, kYellow) + "\n");
  ExpectMode(dir + "/keys", 0700);
  ExpectMode(dir + "/keys/1.vantrydb.master.key", 0400);
  std::string first = ReadFile(dir + "/keys/1.vantrydb.master.key");
  std::string key = keyBytes(first);
  EXPECT_EQ(key.size(), 32u);

  result = generate({}, dir);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, Colored("Master key file already exists: keys/1.vantrydb.master.key", kRed) + "\n");
  EXPECT_EQ(ReadFile(dir + "/keys/1.vantrydb.master.key"), first);

  result = generate({"-id", "12", "-out", dir + "/keys/"}, dir);
  EXPECT_EQ(result.out, Colored("Master key successfully generated: " + dir + "/keys/12.vantrydb.master.key", kBlue) + "\n");
  EXPECT_NE(keyBytes(ReadFile(dir + "/keys/12.vantrydb.master.key")), key) << "every key is new";
}

TEST(GenerateMasterKey, ConcurrentRunsForOneKeyWriteItOnce) {
  std::string dir = MakeTempDir();
  ChildOptions options;
  options.binary = VANTRY_CLI_PATH;
  options.args = {"encryption", "generate-master-key", "-id", "3", "-out", "."};
  options.cwd = dir;
  options.nullStdin = true;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int i = 0; i < 8; ++i) runs.push_back(std::make_unique<ChildProcess>(options));
  std::vector<std::pair<std::string, int>> outcomes;
  for (auto& run : runs) {
    ASSERT_EQ(run->StartError(), "");
    std::string out, err;
    while (run->Pump(out, err, 1000)) {
    }
    outcomes.emplace_back(out + err, run->Wait());
  }

  int written = 0, refused = 0;
  for (const auto& [out, exitCode] : outcomes) {
    EXPECT_EQ(exitCode, out.find("successfully") != std::string::npos ? 0 : 1) << out;
    if (out.find("Master key successfully generated: 3.vantrydb.master.key") != std::string::npos) ++written;
    else if (out == Colored("Master key file already exists: 3.vantrydb.master.key", kRed) + "\n") ++refused;
    else ADD_FAILURE() << out;
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(keyBytes(ReadFile(dir + "/3.vantrydb.master.key")).size(), 32u);
}

TEST(GenerateMasterKey, ANonPositiveIdIsAnOptionError) {
  for (const char* id : {"0", "-3"}) {
    std::string dir = MakeTempDir();
    auto r = generate({"-id", id}, dir);
    EXPECT_EQ(r.exitCode, 1) << id;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Colored("1 error occurred:\n\t* id must be greater than zero\n\n", kRed) + "\n") << id;
    EXPECT_FALSE(std::filesystem::exists(dir + "/keys")) << id;
  }
}

TEST(GenerateMasterKey, FailuresAreReportedInRedWithExitOne) {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/plain", "");
  std::filesystem::create_directory(dir + "/linked");
  const bool linked = MakeSymlink(dir + "/nowhere", dir + "/linked/1.vantrydb.master.key");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"-out", "plain"}, "The specified path is not a directory: plain"},
#ifdef _WIN32
      // Windows finds nothing under a file, so the directory is attempted and refused there.
      {{"-out", "plain/keys"}, "Failed to create the output directory: mkdir plain/keys: not a directory"},
#else
      {{"-out", "plain/keys"}, "Failed to verify the output directory: stat plain/keys: not a directory"},
#endif
      {{"-out", "missing/keys"}, "Failed to create the output directory: mkdir missing/keys: no such file or directory"},
  };
  // Anything at the key's path counts, even a link to nothing: the link is not followed.
  if (linked) cases.push_back({{"-out", "linked"}, "Master key file already exists: linked/1.vantrydb.master.key"});
#ifndef _WIN32
  // A directory that takes no new files, whoever runs the test.
  cases.push_back(
      {{"-out", "/proc"}, "Failed to create master key file: open /proc/1.vantrydb.master.key: no such file or directory"});
#endif
  for (const auto& c : cases) {
    auto r = generate(c.args, dir);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, Colored(c.err, kRed) + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
}

TEST(GenerateMasterKey, TheFormatIsCheckedAfterTheDirectoryIsMade) {
  std::string dir = MakeTempDir();
  auto result = generate({"-format", "VANTRYDB"}, dir);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("Invalid master key format: VANTRYDB", kRed) + "\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/keys"));
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/keys"));
}

TEST(GenerateMasterKey, HelpText) {
  auto result = generate({"-help"}, "");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, Colored("Usage: generate-master-key [options]\n"
                           "  Generates a master key that can be used with the VantryDB Encryption-at-rest plugin\n"
                           "Options:\n"
                           "  -format                     The master key format (default: vantrydb)\n"
                           "  -id                         The master key ID (default: 1)\n"
                           "  -out                        The output directory (default: ./keys)") +
                       "\n");
}

}  // namespace
}  // namespace vantry::test
