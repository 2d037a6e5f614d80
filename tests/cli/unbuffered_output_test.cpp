// Console and log lines reach a pipe as they are written, not when the process ends: a backup
// piped into a log shows its progress while it runs.
#include <gtest/gtest.h>

#include <chrono>

#include "support/backup_support.h"
#include "support/child_process.h"
#include "support/fake_server.h"

using namespace vantry::test;

namespace {

TEST(UnbufferedOutput, LinesReachAPipeWhileTheCommandStillWaits) {
  std::string root = MakeTempDir("vantry-pipe");
  WriteTree(root + "/db", {{"chunk-000000.000000", ChunkBytes(0, "event", true)},
                           {"writer.chk", Checkpoint(0)},
                           {"chaser.chk", Checkpoint(0)},
                           {"truncate.chk", Checkpoint(0)},
                           {"index/indexmap", "x"}});
  // The node accepts the connection and never answers, so the backup waits at its scavenge check.
  int port = 0;
  SocketFd listener = BindLoopback(4, &port);
  ASSERT_NE(listener, kNoSocket);

  ChildOptions o;
  o.binary = VANTRY_CLI_PATH;
  o.args = {"-verbose", "-serverurl", "http://127.0.0.1:" + std::to_string(port), "admin", "backup",
            "-databasesource", root + "/db", "-databasedestination", root + "/bk", "-y"};
#ifndef _WIN32
  o.env["XDG_CONFIG_HOME"] = MakeTempDir("vantry-config");
#endif
  o.nullStdin = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.Started()) << child.StartError();

  const std::string summary = Colored("* Operation Summary", 34) + "\n";
  const std::string request = "[verbose] request: &{Method:GET URL:http://127.0.0.1:" + std::to_string(port) +
                              "/admin/scavenge/current ";
  std::string stdoutText, stderrText;
  auto seen = [&] {
    return stdoutText.find(summary) != std::string::npos && stderrText.find(request) != std::string::npos &&
           stderrText.ends_with("\n");
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen() && std::chrono::steady_clock::now() < deadline && child.Pump(stdoutText, stderrText, 100)) {
  }
  bool stillRunning = child.Running();
  child.Kill();
  (void)child.Wait();
  CloseSocket(listener);

  EXPECT_TRUE(stillRunning) << "the command ended before the test could read its lines";
  EXPECT_TRUE(seen()) << "standard output:\n" << stdoutText << "\nstandard error:\n" << stderrText;
}

}  // namespace
