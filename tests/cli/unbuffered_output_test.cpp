// Console and log lines reach a pipe as they are written, not when the process ends: a backup
// piped into a log shows its progress while it runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "backup/backup_support.h"
#include "support/fake_server.h"

extern char** environ;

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
  int listener = BindLoopback(4, &port);
  ASSERT_GE(listener, 0);

  std::vector<std::string> args = {VANTRY_CLI_PATH, "-verbose", "-serverurl", "http://127.0.0.1:" + std::to_string(port),
                                   "admin", "backup", "-databasesource", root + "/db", "-databasedestination",
                                   root + "/bk", "-y"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string configHome = "XDG_CONFIG_HOME=" + MakeTempDir("vantry-config");
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) envp.push_back(*e);
  envp.push_back(configHome.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  const std::string summary = Colored("* Operation Summary", 34) + "\n";
  const std::string request = "[verbose] request: &{Method:GET URL:http://127.0.0.1:" + std::to_string(port) +
                              "/admin/scavenge/current ";
  std::string stdoutText, stderrText;
  auto seen = [&] {
    return stdoutText.find(summary) != std::string::npos && stderrText.find(request) != std::string::npos &&
           stderrText.ends_with("\n");
  };
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen() && (outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out[0], short(outOpen ? POLLIN : 0), 0}, {err[0], short(errOpen ? POLLIN : 0), 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) (i == 0 ? outOpen : errOpen) = false;
      else (i == 0 ? stdoutText : stderrText).append(buf, size_t(n));
    }
  }
  int status = 0;
  bool stillRunning = waitpid(pid, &status, WNOHANG) == 0;
  if (stillRunning) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  close(err[0]);
  close(listener);

  EXPECT_TRUE(stillRunning) << "the command ended before the test could read its lines";
  EXPECT_TRUE(seen()) << "standard output:\n" << stdoutText << "\nstandard error:\n" << stderrText;
}

}  // namespace
