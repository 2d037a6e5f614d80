#include "support/run_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

extern char** environ;

namespace vantry::test {

namespace {
std::mutex tempMutex;
std::vector<std::string>* tempDirs = nullptr;

void removeTempDirs() {
  if (!tempDirs) return;
  for (const auto& d : *tempDirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

std::string emptyConfigHome() {
  static std::string dir = MakeTempDir("vantry-config");
  return dir;
}
}  // namespace

std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return "";
  std::lock_guard<std::mutex> lock(tempMutex);
  if (!tempDirs) {
    tempDirs = new std::vector<std::string>();
    std::atexit(removeTempDirs);
  }
  tempDirs->push_back(buf.data());
  return buf.data();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options) {
  std::string binary = options.binary.value_or(VANTRY_CLI_PATH);
  std::vector<std::string> envStrings;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (options.isolateConfig) env["XDG_CONFIG_HOME"] = emptyConfigHome();
  // A NO_COLOR in the environment the tests run in would strip the colours they compare.
  env.erase("NO_COLOR");
  for (const auto& u : options.unsetEnv) env.erase(u);
  for (const auto& [k, v] : options.env) env[k] = v;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

  // Everything the child needs is built before fork: the child of a process with other threads
  // (a fake server's) may only make async-signal-safe calls, and an allocation there can wait
  // forever on a lock another thread held at the fork, as the sanitizers' allocator does.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (cwd && chdir(cwd) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (options.stdinText.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool killed = false;
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; outIdx = n++; }
    if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; errIdx = n++; }
    if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; inIdx = n++; }
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (ms <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (options.killWhen && options.killWhen()) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int r = poll(fds, nfds_t(n), options.killWhen ? std::min(ms, 10) : ms);
    if (r < 0) continue;
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = read(fd, buf, sizeof buf);
      if (k <= 0) open = false;
      else into.append(buf, size_t(k));
    };
    drain(outIdx, outPipe[0], result.out, outOpen);
    drain(errIdx, errPipe[0], result.err, errOpen);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(inFd, options.stdinText.data() + written, options.stdinText.size() - written);
      if (k > 0) written += size_t(k);
      if (k < 0 || written >= options.stdinText.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (killed) result.err += "\n<killed after timeout>";
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

std::string MaskLogDates(const std::string& text) {
  static const std::regex re(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(text, re, "<date> ");
}

std::string Colored(const std::string& text, int code) {
  return "\x1b[0;" + std::to_string(code) + "m" + text + "\x1b[0m";
}

}  // namespace vantry::test
