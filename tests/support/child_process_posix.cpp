#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/child_process.h"

extern char** environ;

namespace vantry::test {

struct ChildProcess::Impl {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  std::string stdinText;
  size_t written = 0;
  bool writeStdin = false;
  int status = 0;
  bool waited = false;
};

namespace {
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) : impl_(std::make_unique<Impl>()) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& u : options.unsetEnv) env.erase(u);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

  // Everything the child needs is built before fork: the child of a process with other threads
  // (a fake server's) may only make async-signal-safe calls, and an allocation there can wait
  // forever on a lock another thread held at the fork, as the sanitizers' allocator does.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.binary.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2] = {-1, -1};
  if (options.stdoutTerminal) {
    // outPipe[0] is the master side, which the test reads, outPipe[1] the terminal the child writes.
    outPipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = outPipe[0] >= 0 && grantpt(outPipe[0]) == 0 && unlockpt(outPipe[0]) == 0
                           ? ptsname(outPipe[0]) : nullptr;
    outPipe[1] = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios raw{};
    if (outPipe[1] < 0 || tcgetattr(outPipe[1], &raw) != 0) {
      startError_ = std::string("pseudo-terminal: ") + std::strerror(errno);
      if (outPipe[0] >= 0) ::close(outPipe[0]);
      return;
    }
    cfmakeraw(&raw);
    tcsetattr(outPipe[1], TCSANOW, &raw);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if ((!options.nullStdin && pipe2(inPipe, O_CLOEXEC) != 0) || (!options.nullStderr && pipe2(errPipe, O_CLOEXEC) != 0)) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  int childIn = options.nullStdin ? devnull : inPipe[0];
  int childErr = options.nullStderr ? devnull : errPipe[1];
  pid_t pid = fork();
  if (pid == 0) {
    dup2(childIn, 0);
    dup2(outPipe[1], 1);
    dup2(childErr, 2);
    if (cwd && chdir(cwd) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(outPipe[1]);
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  ::close(devnull);
  signal(SIGPIPE, SIG_IGN);
  if (pid < 0) {
    startError_ = std::string("fork: ") + std::strerror(errno);
    closeFd(inPipe[1]);
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    return;
  }
  impl_->pid = pid;
  impl_->in = inPipe[1];
  impl_->out = outPipe[0];
  impl_->err = errPipe[0];
  if (impl_->in >= 0) {
    fcntl(impl_->in, F_SETFL, O_NONBLOCK);
    if (options.stdinText) {
      impl_->stdinText = *options.stdinText;
      impl_->writeStdin = true;
      if (impl_->stdinText.empty()) closeFd(impl_->in);
    }
  }
  started_ = true;
}

ChildProcess::~ChildProcess() {
  if (!started_) return;
  if (!impl_->waited) {
    Kill();
    (void)Wait();
  }
  closeFd(impl_->in);
  closeFd(impl_->out);
  closeFd(impl_->err);
}

bool ChildProcess::Pump(std::string& out, std::string& err, int timeoutMs) {
  Impl& impl = *impl_;
  if (impl.out < 0 && impl.err < 0) return false;
  pollfd fds[3];
  int count = 0, outIdx = -1, errIdx = -1, inIdx = -1;
  if (impl.out >= 0) { fds[count] = {impl.out, POLLIN, 0}; outIdx = count++; }
  if (impl.err >= 0) { fds[count] = {impl.err, POLLIN, 0}; errIdx = count++; }
  if (impl.in >= 0 && impl.writeStdin) { fds[count] = {impl.in, POLLOUT, 0}; inIdx = count++; }
  if (poll(fds, nfds_t(count), timeoutMs) <= 0) return true;
  char buf[65536];
  auto drain = [&](int idx, int& fd, std::string& into) {
    if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) return;
    if (k <= 0) closeFd(fd);
    else into.append(buf, size_t(k));
  };
  drain(outIdx, impl.out, out);
  drain(errIdx, impl.err, err);
  if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
    ssize_t offset = ::write(impl.in, impl.stdinText.data() + impl.written, impl.stdinText.size() - impl.written);
    if (offset > 0) impl.written += size_t(offset);
    if ((offset < 0 && errno != EAGAIN && errno != EINTR) || impl.written >= impl.stdinText.size()) closeFd(impl.in);
  }
  return impl.out >= 0 || impl.err >= 0;
}

void ChildProcess::CloseStdin() { closeFd(impl_->in); }

void ChildProcess::Interrupt() {
  if (started_ && !impl_->waited) kill(impl_->pid, SIGINT);
}

void ChildProcess::Kill() {
  if (started_ && !impl_->waited) {
    kill(impl_->pid, SIGKILL);
    killed_ = true;
  }
}

bool ChildProcess::Running() {
  Impl& impl = *impl_;
  if (!started_ || impl.waited) return false;
  pid_t result = waitpid(impl.pid, &impl.status, WNOHANG);
  if (result == impl.pid) impl.waited = true;
  return result == 0;
}

long long ChildProcess::Pid() const { return started_ ? (long long)impl_->pid : -1; }

int ChildProcess::Wait() {
  Impl& impl = *impl_;
  if (!started_) return -1;
  if (!impl.waited) {
    closeFd(impl.in);
    while (waitpid(impl.pid, &impl.status, 0) < 0 && errno == EINTR) {
    }
    impl.waited = true;
  }
  if (WIFEXITED(impl.status)) return WEXITSTATUS(impl.status);
  if (WIFSIGNALED(impl.status)) return 128 + WTERMSIG(impl.status);
  return -1;
}

}  // namespace vantry::test
