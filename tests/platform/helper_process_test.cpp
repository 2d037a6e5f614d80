// Running a helper program: how its command line is split, what it is given and what comes back,
// and that one which hangs is ended with everything it started.
#include "platform/helper_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "support/run_cli.h"
#ifdef _WIN32
#include <algorithm>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/windows_text.h"
#endif

namespace vantry::platform {
namespace {

using namespace std::chrono_literals;

TEST(Process, CommandLinesSplitLikeAShellWithoutExpansion) {
  struct Case {
    std::string line;
    std::vector<std::string> words;  // empty: an error
  };
  for (const auto& c : std::vector<Case>{
           {"/opt/bin/creds --username helen", {"/opt/bin/creds", "--username", "helen"}},
           {"  a\t b  ", {"a", "b"}},
           {"\"/Users/Dave/path to/credentials.sh\" plain \"with spaces\"",
            {"/Users/Dave/path to/credentials.sh", "plain", "with spaces"}},
           {"a'b c'd", {"ab cd"}},
           {"'$HOME ~ *' \"$HOME\"", {"$HOME ~ *", "$HOME"}},
           {R"("say \"hi\" \\ \n")", {R"(say "hi" \ \n)"}},
           {R"(a\ b \'c)", {"a b", "'c"}},
           {"x ''", {"x", ""}},
           {"cmd; rm -rf /", {"cmd;", "rm", "-rf", "/"}},
           {"\"unterminated", {}},
           {"'unterminated", {}},
           {"   ", {}},
       }) {
    auto got = SplitCommandLine(c.line);
    if (c.words.empty()) {
      EXPECT_FALSE(got.ok()) << c.line;
    } else {
      ASSERT_TRUE(got.ok()) << c.line << ": " << got.message();
      EXPECT_EQ(*got, c.words) << c.line;
    }
  }
}

class ProcessRun : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the helpers of these tests are shell scripts";
#endif
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    test::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
  }
  std::string dir = test::MakeTempDir("process");
};

TEST_F(ProcessRun, OutputAndExitStatusComeBackButNotStandardError) {
  std::string text = script("helper", "read line && echo \"got $line\"\necho out; echo err >&2; exit 3\n");
  auto run = RunAndCapture(text, 10s, 1 << 20);
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_EQ(run->exitCode, 3);
  // Standard input is empty, so the read fails; standard error goes nowhere.
  EXPECT_EQ(run->out, "out\n");
  EXPECT_FALSE(run->outputTooLarge);
}

TEST_F(ProcessRun, ArgumentsArriveWithoutAShell) {
  std::string text = script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  auto run = RunAndCapture("\"" + text + "\" '$HOME' \"two words\" ;", 10s, 1 << 20);
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_EQ(run->out, "[$HOME][two words][;]");
  EXPECT_EQ(run->exitCode, 0);
}

TEST_F(ProcessRun, FailuresToStartAndSignalsAreReported) {
  auto missing = RunAndCapture(dir + "/no-such-helper", 10s, 1 << 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "cannot start \"" + dir + "/no-such-helper\": No such file or directory");

  auto killed = RunAndCapture(script("selfkill", "kill -TERM $$\n"), 10s, 1 << 20);
  ASSERT_TRUE(killed.ok()) << killed.message();
  EXPECT_EQ(killed->exitCode, 128 + SIGTERM);
}

TEST_F(ProcessRun, OutputBeyondTheLimitIsCutAndTold) {
  auto run = RunAndCapture(script("big", "head -c 100000 /dev/zero\n"), 10s, 1000);
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_TRUE(run->outputTooLarge);
  EXPECT_EQ(run->out.size(), 1000u);
}

TEST_F(ProcessRun, AHangingHelperAndWhatItStartedAreEnded) {
  std::string pidFile = dir + "/child.pid";
  // The helper leaves a child that holds the output open, then waits itself.
  std::string text = script("hang", "sleep 30 & echo $! > " + pidFile + "\nsleep 30\n");
  auto start = std::chrono::steady_clock::now();
  auto run = RunAndCapture(text, 500ms, 1 << 20);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.message(), "it did not finish within 500 ms");
  EXPECT_LT(took, 5s);
  pid_t child = std::stoi(test::ReadFile(pidFile));
  // The child was in the helper's group. Once killed it is gone, or a zombie until whoever
  // adopted it reaps it.
  auto gone = [&] {
    std::string stat = test::ReadFile("/proc/" + std::to_string(child) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
  };
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone());

  // A slow helper within its time is waited for.
  auto slow = RunAndCapture(script("slow", "sleep 0.3; echo done\n"), 10s, 1 << 20);
  ASSERT_TRUE(slow.ok()) << slow.message();
  EXPECT_EQ(slow->out, "done\n");
}

#ifdef _WIN32
// The same with a real Windows program as the helper (tests/windows_helper), which parses its
// command line with the C runtime's rules.
class WindowsHelperRun : public ::testing::Test {
 protected:
  // A copy of the helper under another name in a directory of its own.
  std::string copyOfHelper(const std::string& directory, const std::string& name) {
    EXPECT_TRUE(CreateDirectories(directory).ok());
    std::string to = directory + "/" + name;
    EXPECT_TRUE(CopyFileW(WidePath(VANTRY_TEST_HELPER_PATH).c_str(), WidePath(to).c_str(), FALSE));
    return to;
  }
  std::string dir = test::MakeTempDir("process");
};

TEST_F(WindowsHelperRun, OutputAndExitStatusComeBackButNotStandardError) {
  auto run = RunAndCapture(std::string("'") + VANTRY_TEST_HELPER_PATH + "' print out 3", 10s, 1 << 20);
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_EQ(run->exitCode, 3);
  EXPECT_EQ(run->out, "out");
}

TEST_F(WindowsHelperRun, WordsArriveAsSplitWhateverTheyHold) {
  // A program path with a blank, in single quotes with its backslashes.
  std::string helper = copyOfHelper(dir + "/cp dir", "helper.exe");
  std::string windowsPath = helper;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  auto run = RunAndCapture("'" + windowsPath + "' args '$HOME' \"two words\" 'a\"b' 'back\\slash\\' '' '%PATH%' "
                           "'\\\\\"'",
                           10s, 1 << 20);
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_EQ(run->out, "[$HOME][two words][a\"b][back\\slash\\][][%PATH%][\\\\\"]");
  EXPECT_EQ(run->exitCode, 0);
}

TEST_F(WindowsHelperRun, ABareNameIsLookedForOnPathAloneNeverInTheCurrentDirectory) {
  // One copy in the current directory, which Windows would start first, and none on PATH.
  copyOfHelper(dir + "/cwd", "vantry-cred-helper.exe");
  wchar_t before[32768];
  GetCurrentDirectoryW(32768, before);
  ASSERT_TRUE(SetCurrentDirectoryW(WidePath(dir + "/cwd").c_str()));
  const std::string path = GetEnv("PATH").value_or("");
  auto fromHere = RunAndCapture("vantry-cred-helper print here 0", 10s, 1 << 20);
  ASSERT_FALSE(fromHere.ok());
  EXPECT_EQ(fromHere.message(), "cannot start \"vantry-cred-helper\": No such file or directory");
  // On PATH it is found, with or without its extension.
  std::string bin = dir + "/bin";
  copyOfHelper(bin, "vantry-cred-helper.exe");
  test::SetEnv("PATH", "relative-dir;" + bin + ";" + path);
  auto fromPath = RunAndCapture("vantry-cred-helper print path 0", 10s, 1 << 20);
  auto withExtension = RunAndCapture("vantry-cred-helper.exe print path 0", 10s, 1 << 20);
  test::SetEnv("PATH", path);
  SetCurrentDirectoryW(before);
  ASSERT_TRUE(fromPath.ok()) << fromPath.message();
  EXPECT_EQ(fromPath->out, "path");
  ASSERT_TRUE(withExtension.ok()) << withExtension.message();
  EXPECT_EQ(withExtension->out, "path");
  auto missing = RunAndCapture(dir + "/no-such-helper", 10s, 1 << 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "cannot start \"" + dir + "/no-such-helper\": No such file or directory");
}

TEST_F(WindowsHelperRun, OutputBeyondTheLimitEndsTheHelperAndTheRunEndsWithTheHelper) {
  const std::string helper = std::string("'") + VANTRY_TEST_HELPER_PATH + "'";
  auto start = std::chrono::steady_clock::now();
  auto big = RunAndCapture(helper + " big 3000000", 10s, 1000);
  ASSERT_TRUE(big.ok()) << big.message();
  EXPECT_TRUE(big->outputTooLarge);
  EXPECT_EQ(big->out.size(), 1000u);
  // A child that holds the output open outlives the helper; the run does not wait for it.
  auto left = RunAndCapture(helper + " leave done", 10s, 1 << 20);
  ASSERT_TRUE(left.ok()) << left.message();
  EXPECT_EQ(left->out, "done");
  EXPECT_EQ(left->exitCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(WindowsHelperRun, AHangingHelperAndWhatItStartedAreEnded) {
  std::string pidFile = dir + "/child.pid";
  auto start = std::chrono::steady_clock::now();
  auto run = RunAndCapture(std::string("'") + VANTRY_TEST_HELPER_PATH + "' hang '" + pidFile + "'", 2s, 1 << 20);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.message(), "it did not finish within 2 seconds");
  EXPECT_LT(took, 20s);
  DWORD child = DWORD(std::stoul(test::ReadFile(pidFile)));
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, child);
  // Gone, or ended and not yet forgotten.
  if (h) {
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
}
#endif

}  // namespace
}  // namespace vantry::platform
