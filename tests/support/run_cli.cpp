#include "support/run_cli.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>

#ifdef _WIN32
#include "platform/windows_text.h"
#endif
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "support/child_process.h"

namespace vantry::test {

namespace fs = std::filesystem;

namespace {
std::mutex tempMutex;
std::vector<std::string>* tempDirs = nullptr;

void removeTempDirs() {
  if (!tempDirs) return;
  for (const auto& d : *tempDirs) {
    std::error_code ec;
    fs::remove_all(d, ec);
  }
}

#ifndef _WIN32
std::string emptyConfigHome() {
  static std::string dir = MakeTempDir("vantry-config");
  return dir;
}
#endif

ChildOptions childOptions(const std::vector<std::string>& args, const RunOptions& options) {
  ChildOptions options2;
  options2.binary = options.binary.value_or(VANTRY_CLI_PATH);
  options2.args = args;
  options2.env = options.env;
  // A NO_COLOR in the environment the tests run in would strip the colours they compare.
  options2.unsetEnv = options.unsetEnv;
  options2.unsetEnv.push_back("NO_COLOR");
  options2.cwd = options.cwd;
  options2.stdoutTerminal = options.stdoutTerminal;
#ifndef _WIN32
  if (options.isolateConfig && !options2.env.count("XDG_CONFIG_HOME")) options2.env["XDG_CONFIG_HOME"] = emptyConfigHome();
#endif
  return options2;
}

// Collects the child's output until both streams close or the time is up; `onOutput` sees
// standard output after each arrival.
template <typename OnOutput>
RunResult collect(ChildProcess& child, const RunOptions& options, OnOutput onOutput) {
  RunResult result;
  if (!child.Started()) {
    result.err = "<could not start: " + child.StartError() + ">";
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool timedOut = false;
  for (;;) {
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                     .count());
    if (ms <= 0 || (options.killWhen && options.killWhen())) {
      timedOut = true;
      child.Kill();
      break;
    }
    size_t before = result.out.size();
    bool open = child.Pump(result.out, result.err, std::min(ms, options.killWhen ? 10 : 100));
    if (result.out.size() != before) onOutput(child, result.out);
    if (!open) break;
  }
  result.exitCode = child.Wait();
  if (timedOut) result.err += "\n<killed after timeout>";
  return result;
}
}  // namespace

std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = fs::path("/tmp");
  static std::mt19937_64 rng(std::random_device{}() ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::lock_guard<std::mutex> lock(tempMutex);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) name.push_back(kChars[rng() % (sizeof(kChars) - 1)]);
    fs::path dir = base / name;
    if (!fs::create_directory(dir, ec)) continue;
    if (!tempDirs) {
      tempDirs = new std::vector<std::string>();
      std::atexit(removeTempDirs);
    }
    // Forward slashes on Windows too: the program accepts them, and expectations built with "/"
    // then hold on both systems.
    tempDirs->push_back(dir.generic_string());
    return tempDirs->back();
  }
  return "";
}

std::map<std::string, std::string> TempDirEnv(const std::string& dir) {
#ifdef _WIN32
  return {{"TMP", dir}, {"TEMP", dir}};
#else
  return {{"TMPDIR", dir}};
#endif
}

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  std::error_code ec;
  fs::create_symlink(platform::PathFromUtf8(target), platform::PathFromUtf8(link), ec);
  return !ec;
}

Unopenable::Unopenable(const std::string& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(platform::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  handle_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
#else
  MakeSymlink("missing-target-of-a-dangling-link", path);
#endif
}

Unopenable::~Unopenable() {
#ifdef _WIN32
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
#endif
}

std::string Unopenable::Reason() {
#ifdef _WIN32
  return platform::SystemErrorText(ERROR_SHARING_VIOLATION);
#else
  return std::strerror(ENOENT);
#endif
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(platform::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << content;
}

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options) {
  ChildOptions c = childOptions(args, options);
  c.stdinText = options.stdinText;
  ChildProcess child(c);
  return collect(child, options, [](ChildProcess&, const std::string&) {});
}

RunResult RunCliInterruptedAt(const std::vector<std::string>& args, const std::string& prompt,
                              const RunOptions& options) {
  ChildOptions options2 = childOptions(args, options);
  options2.interruptible = true;
  ChildProcess child(options2);
  bool sent = false;
  RunResult result = collect(child, options, [&](ChildProcess& p, const std::string& out) {
    if (!sent && out.size() >= prompt.size() && out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0) {
      p.Interrupt();
      sent = true;
    }
  });
  if (!sent) result.err += "\n<the prompt never showed>";
  return result;
}

RunAtQuestion::RunAtQuestion(const std::vector<std::string>& args, const std::string& question,
                             const RunOptions& options)
    : child_(std::make_unique<ChildProcess>(childOptions(args, options))), options_(options) {
  if (!child_->Started()) {
    result_.err = "<could not start: " + child_->StartError() + ">";
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    bool open = child_->Pump(result_.out, result_.err, 100);
    const std::string& out = result_.out;
    if (out.size() >= question.size() && out.compare(out.size() - question.size(), question.size(), question) == 0) {
      reached_ = true;
      return;
    }
    if (!open) return;
  }
}

RunAtQuestion::~RunAtQuestion() = default;

long long RunAtQuestion::Pid() const { return child_->Pid(); }

RunResult RunAtQuestion::Finish() {
  child_->CloseStdin();
  RunResult rest = collect(*child_, options_, [](ChildProcess&, const std::string&) {});
  rest.out = result_.out + rest.out;
  rest.err = result_.err + rest.err;
  return rest;
}

UserConfigFile::UserConfigFile(const std::string& content) : UserConfigFile(Kind::Missing) {
  WriteFile(path_, content);
}

UserConfigFile::UserConfigFile(Kind kind) {
#ifdef _WIN32
  auto folder = platform::UserConfigDir();
  dir_ = folder.ok() ? *folder : "";
  path_ = dir_ + "\\vantry.rc";
  std::error_code ec;
  fs::remove_all(path_, ec);
#else
  dir_ = MakeTempDir("vantry-rc");
  path_ = dir_ + "/vantry.rc";
#endif
  if (kind == Kind::Directory) fs::create_directory(path_);
}

UserConfigFile::~UserConfigFile() {
#ifdef _WIN32
  std::error_code ec;
  fs::remove_all(path_, ec);
#endif
}

RunOptions UserConfigFile::Options() const {
  RunOptions options;
#ifndef _WIN32
  options.isolateConfig = false;
  options.env["XDG_CONFIG_HOME"] = dir_;
#endif
  return options;
}

std::string MaskLogDates(const std::string& text) {
  static const std::regex re(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(text, re, "<date> ");
}

std::string Colored(const std::string& text, int code) {
  return "\x1b[0;" + std::to_string(code) + "m" + text + "\x1b[0m";
}

}  // namespace vantry::test
