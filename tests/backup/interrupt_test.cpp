// The interrupt key at a confirmation: the question ends with a line feed and counts as no.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "backup/backup_support.h"

using namespace vantry::test;

namespace {

struct Interactive {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the binary with a standard input that stays open, waits until standard output shows the
// prompt, then sends the signal.
Interactive interruptAtPrompt(const std::vector<std::string>& args, const std::string& prompt, int sig) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  std::vector<std::string> argv = {VANTRY_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Interactive r;
  bool sent = false, outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out[0], short(outOpen ? POLLIN : 0), 0}, {err[0], short(errOpen ? POLLIN : 0), 0}};
    if (poll(fds, 2, 100) < 0) continue;
    char buf[4096];
    if (fds[0].revents) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) outOpen = false;
      else r.out.append(buf, size_t(n));
    }
    if (fds[1].revents) {
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) errOpen = false;
      else r.err.append(buf, size_t(n));
    }
    if (!sent && r.out.ends_with(prompt)) {
      kill(pid, sig);
      sent = true;
    }
  }
  if (outOpen || errOpen) kill(pid, SIGKILL);
  close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

TEST(Confirmation, InterruptKeyCountsAsNo) {
  std::string root = MakeTempDir("vantry-interrupt");
  WriteTree(root + "/db", {{"chunk-000000.000000", ChunkBytes(0, "event", true)},
                           {"writer.chk", Checkpoint(0)},
                           {"chaser.chk", Checkpoint(0)},
                           {"truncate.chk", Checkpoint(0)},
                           {"index/indexmap", "x"}});
  WriteTree(root + "/bk", {{"kept", "stays"}});
  auto r = interruptAtPrompt({"admin", "backup", "-databasesource", root + "/db", "-databasedestination", root + "/bk"},
                             AskLine(), SIGINT);
  EXPECT_EQ(r.exitCode, 1);
  std::string afterPrompt = r.out.substr(r.out.find(AskLine()) + AskLine().size());
  EXPECT_EQ(afterPrompt, "\n" + Inf("Aborting backup operation"));
  EXPECT_EQ(r.err, Err("[error] backup failed!"));
  EXPECT_EQ(ReadFile(root + "/bk/kept"), "stays");
}
