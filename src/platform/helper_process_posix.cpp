#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/strings.h"
#include "platform/helper_process.h"

extern char** environ;

namespace vantry::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

int statusToExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<CapturedRun> RunAndCapture(const std::string& commandLine, std::chrono::milliseconds timeout, size_t maxOutput) {
  auto words = SplitCommandLine(commandLine);
  if (!words.ok()) return Status::Error("cannot read the command line: " + words.message());
  std::vector<char*> argv;
  for (auto& w : *words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return Status::Error(std::string("cannot create a pipe: ") + std::strerror(errno));
  Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that a timeout ends whatever the helper started too; default signal
  // handling and no blocked signals, whatever this process set up for its prompts.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGPIPE, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Status::Error("cannot start " + Quote((*words)[0]) + ": " + std::strerror(rc));
  close(writeEnd.fd);
  writeEnd.fd = -1;

  const auto deadline = SteadyClock::now() + timeout;
  auto remainingMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : int(std::min<long long>(left, 1 << 30));
  };
  auto endGroup = [&] {
    kill(-pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };

  CapturedRun run;
  char buffer[16384];
  bool exited = false;
  // Reads what is there now, without waiting; false at the end of the output or once it is too
  // large, after which nothing more is read.
  auto readSome = [&](int waitMs) {
    pollfd watched{readEnd.fd, POLLIN, 0};
    int ready = poll(&watched, 1, waitMs);
    if (ready <= 0) return ready == 0 || errno == EINTR;
    ssize_t count = read(readEnd.fd, buffer, sizeof buffer);
    if (count < 0) return errno == EINTR;
    if (count == 0) return false;
    size_t room = maxOutput > run.out.size() ? maxOutput - run.out.size() : 0;
    if (size_t(count) > room) {
      run.outputTooLarge = true;
      run.out.append(buffer, room);
      return false;
    }
    run.out.append(buffer, size_t(count));
    return true;
  };
  auto reap = [&](int options) {
    int status = 0;
    pid_t done = waitpid(pid, &status, options);
    if (done == pid) {
      run.exitCode = statusToExitCode(status);
      exited = true;
    }
    return done >= 0 || errno == EINTR;
  };
  // The output is read until it ends or the helper itself has exited: a process it started may
  // hold the pipe open for long after it has printed everything.
  while (true) {
    int left = remainingMs();
    if (left == 0) {
      endGroup();
      return Status::Error("it did not finish within " + DurationText(timeout));
    }
    if (!readSome(std::min(left, 20))) break;
    if (!reap(WNOHANG)) return Status::Error(std::string("waiting for it failed: ") + std::strerror(errno));
    if (exited) {
      // What it printed before it exited is in the pipe already.
      pollfd watched{readEnd.fd, POLLIN, 0};
      while (poll(&watched, 1, 0) > 0 && readSome(0)) {
      }
      return run;
    }
  }
  // Output beyond the limit is refused whatever the helper does next: it is not waited for.
  if (run.outputTooLarge) {
    endGroup();
    return run;
  }

  // Its output has ended; the helper itself gets what is left of the time to exit.
  while (!exited) {
    if (!reap(WNOHANG)) return Status::Error(std::string("waiting for it failed: ") + std::strerror(errno));
    if (exited) break;
    if (remainingMs() == 0) {
      endGroup();
      return Status::Error("it did not finish within " + DurationText(timeout));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return run;
}

}  // namespace vantry::platform
