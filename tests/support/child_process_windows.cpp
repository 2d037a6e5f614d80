#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <thread>

#include "support/child_process.h"

namespace vantry::test {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string lastErrorText(const char* what) {
  DWORD code = GetLastError();
  char buf[512] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, sizeof buf, nullptr);
  return std::string(what) + ": " + buf;
}

// One argument quoted the way CommandLineToArgvW and the C runtime split a command line.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line.push_back(arg[i]);
  }
  line.push_back(L'"');
}

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = wchar_t(std::towupper(c));
  return s;
}

// The environment block: this process's variables with the changes, names compared without
// regard to case as Windows does, sorted.
std::wstring environmentBlock(const ChildOptions& o) {
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> vars;  // upper name -> (name, value)
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    size_t eq = kv.find(L'=', 1);  // names like "=C:" begin with '='
    if (eq == std::wstring::npos) continue;
    std::wstring name = kv.substr(0, eq);
    vars[upper(name)] = {name, kv.substr(eq + 1)};
  }
  FreeEnvironmentStringsW(block);
  for (const auto& u : o.unsetEnv) vars.erase(upper(widen(u)));
  for (const auto& [k, v] : o.env) vars[upper(widen(k))] = {widen(k), widen(v)};
  std::wstring out;
  for (const auto& [key, nv] : vars) {
    out += nv.first + L"=" + nv.second;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// Inheritable handles exist only while one child is being created, so no other child of this
// process can inherit them.
std::mutex spawnMutex;

}  // namespace

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE in = nullptr;
  bool interruptible = false;
  std::mutex m;
  std::condition_variable cv;
  std::string out, err;
  int open = 0;  // streams still open
  std::thread outReader, errReader, stdinWriter;
  bool waited = false;
  DWORD exitCode = 0;

  void reader(HANDLE h, bool isOut) {
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
      std::lock_guard<std::mutex> lock(m);
      (isOut ? out : err).append(buf, n);
      cv.notify_all();
    }
    CloseHandle(h);
    std::lock_guard<std::mutex> lock(m);
    --open;
    cv.notify_all();
  }
};

ChildProcess::ChildProcess(const ChildOptions& o) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  if (o.stdoutTerminal) {
    startError_ = "no pseudo-terminal for standard output on this system";
    return;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::wstring line;
  appendQuoted(line, widen(o.binary));
  for (const auto& a : o.args) {
    line.push_back(L' ');
    appendQuoted(line, widen(a));
  }
  std::wstring env = environmentBlock(o);
  std::wstring cwd = widen(o.cwd);

  std::lock_guard<std::mutex> spawn(spawnMutex);
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
         errWrite = nullptr, nul = nullptr;
  auto closeAll = [&] {
    for (HANDLE h : {inRead, inWrite, outRead, outWrite, errRead, errWrite, nul})
      if (h) CloseHandle(h);
  };
  if (o.nullStdin || o.nullStderr) {
    nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      OPEN_EXISTING, 0, nullptr);
  }
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || (!o.nullStdin && !CreatePipe(&inRead, &inWrite, &inherit, 0)) ||
      (!o.nullStderr && !CreatePipe(&errRead, &errWrite, &inherit, 0))) {
    startError_ = lastErrorText("CreatePipe");
    closeAll();
    return;
  }
  // The parent's ends stay in the parent.
  for (HANDLE h : {inWrite, outRead, errRead})
    if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = o.nullStdin ? nul : inRead;
  si.StartupInfo.hStdOutput = outWrite;
  si.StartupInfo.hStdError = o.nullStderr ? nul : errWrite;
  HANDLE inheritList[3] = {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError};
  size_t inheritCount = si.StartupInfo.hStdInput == si.StartupInfo.hStdError ? 2 : 3;
  if (inheritCount == 2) inheritList[1] = outWrite;
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrs(attrSize);
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  bool haveList = InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &attrSize) &&
                  UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritList,
                                            inheritCount * sizeof(HANDLE), nullptr, nullptr);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // A console of its own without a window: the interrupt key sent to it reaches only the child.
  if (o.interruptible) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  // Wine now and then fails to start a process while many start at once; a moment later it
  // starts. A real failure (no such program) fails every time.
  for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
    if (attempt > 0) Sleep(200 * attempt);
    ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  }
  if (haveList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) {
    startError_ = lastErrorText("CreateProcessW");
    closeAll();
    return;
  }
  CloseHandle(pi.hThread);
  for (HANDLE h : {inRead, outWrite, errWrite, nul})
    if (h) CloseHandle(h);
  m.process = pi.hProcess;
  m.pid = pi.dwProcessId;
  m.interruptible = o.interruptible;
  m.in = inWrite;
  m.open = errRead ? 2 : 1;
  m.outReader = std::thread([&m, outRead] { m.reader(outRead, true); });
  if (errRead) m.errReader = std::thread([&m, errRead] { m.reader(errRead, false); });
  if (o.stdinText && m.in) {
    HANDLE in = m.in;
    m.in = nullptr;
    std::string text = *o.stdinText;
    m.stdinWriter = std::thread([in, text] {
      size_t done = 0;
      while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(in, text.data() + done, DWORD(text.size() - done), &n, nullptr)) break;
        done += n;
      }
      CloseHandle(in);
    });
  }
  started_ = true;
}

ChildProcess::~ChildProcess() {
  if (!started_) return;
  Impl& m = *impl_;
  if (!m.waited) {
    Kill();
    (void)Wait();
  }
  if (m.in) CloseHandle(m.in);
  for (std::thread* t : {&m.outReader, &m.errReader, &m.stdinWriter})
    if (t->joinable()) t->join();
  CloseHandle(m.process);
}

bool ChildProcess::Pump(std::string& out, std::string& err, int timeoutMs) {
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.m);
  m.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                [&] { return !m.out.empty() || !m.err.empty() || m.open == 0; });
  out += m.out;
  err += m.err;
  m.out.clear();
  m.err.clear();
  return m.open > 0;
}

void ChildProcess::CloseStdin() {
  if (impl_->in) CloseHandle(impl_->in);
  impl_->in = nullptr;
}

void ChildProcess::Interrupt() {
  Impl& m = *impl_;
  if (!started_ || m.waited || !m.interruptible) return;
  // Joins the child's console for as long as it takes to send the key there; this process
  // ignores the key itself, now and when it arrives later.
  static std::mutex consoleMutex;
  std::lock_guard<std::mutex> lock(consoleMutex);
  SetConsoleCtrlHandler(nullptr, TRUE);
  FreeConsole();
  if (AttachConsole(m.pid)) {
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
  }
}

void ChildProcess::Kill() {
  if (started_ && !impl_->waited && TerminateProcess(impl_->process, 128 + 9)) killed_ = true;
}

bool ChildProcess::Running() {
  return started_ && !impl_->waited && WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT;
}

long long ChildProcess::Pid() const { return started_ ? (long long)impl_->pid : -1; }

int ChildProcess::Wait() {
  Impl& m = *impl_;
  if (!started_) return -1;
  if (!m.waited) {
    CloseStdin();
    WaitForSingleObject(m.process, INFINITE);
    GetExitCodeProcess(m.process, &m.exitCode);
    m.waited = true;
  }
  return int(m.exitCode);
}

}  // namespace vantry::test
