#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/helper_process.h"
#include "platform/windows_text.h"

namespace vantry::platform {

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

bool hasSeparator(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

bool isFile(const std::string& path) {
  auto st = StatEntry(path);
  return st.ok() && st->kind == EntryKind::File;
}

// The program a command line names, as a path to start: a name with a separator or a drive is
// a path of its own; a bare name is looked for in the directories of PATH alone, as on POSIX,
// never in this program's folder or the current directory, which CreateProcess would search
// first. ".exe" is added to a name that has no extension and is not found as it stands.
Result<std::string> resolveProgram(const std::string& name) {
  const bool extension = name.find('.', name.find_last_of("/\\") + 1) != std::string::npos;
  auto candidates = [&](const std::string& base) {
    std::vector<std::string> out = {base};
    if (!extension) out.push_back(base + ".exe");
    return out;
  };
  if (hasSeparator(name)) {
    for (const auto& candidate : candidates(name))
      if (isFile(candidate)) return candidate;
    return Status::Error("cannot start " + Quote(name) + ": " + std::strerror(ENOENT));
  }
  for (const auto& entry : Split(GetEnv("PATH").value_or(""), ";")) {
    std::string dir = entry;
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    // A relative entry would be the current directory again.
    const bool absolute = (dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) ||
                          (dir.size() >= 2 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/'));
    if (!absolute) continue;
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    const std::string joined = dir + (dir.back() == '\\' || dir.back() == '/' ? "" : "\\") + name;
    for (const auto& candidate : candidates(joined))
      if (isFile(candidate)) return candidate;
  }
  return Status::Error("cannot start " + Quote(name) + ": " + std::strerror(ENOENT));
}

// One argument as the C runtime's parser (CommandLineToArgvW) reads it back: quoted where it
// is empty or holds a blank or a quote, a quote escaped with a backslash, and the backslashes
// before a quote or the closing quote doubled.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

Result<CapturedRun> RunAndCapture(const std::string& commandLine, std::chrono::milliseconds timeout, size_t maxOutput) {
  auto words = SplitCommandLine(commandLine);
  if (!words.ok()) return Status::Error("cannot read the command line: " + words.message());
  auto program = resolveProgram((*words)[0]);
  if (!program.ok()) return program.status();

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0))
    return Status::Error("cannot create a pipe: " + SystemErrorText(GetLastError()));
  Handle readEnd(readRaw), writeEnd(writeRaw);
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul.h) return Status::Error("cannot open NUL: " + SystemErrorText(GetLastError()));

  // Only these two handles reach the helper, whatever else this process holds open.
  HANDLE inherited[2] = {writeEnd.h, nul.h};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuffer(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return Status::Error("cannot prepare the helper's start: " + SystemErrorText(GetLastError()));
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = writeEnd.h;
  si.StartupInfo.hStdError = nul.h;
  si.lpAttributeList = attrs;

  // A job holds the helper and whatever it starts, so that a timeout ends all of them.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.h) return Status::Error("cannot create a job object: " + SystemErrorText(GetLastError()));

  // The program is named to the system by its path, so that nothing is searched for; the
  // command line is the words again, quoted for the helper's own parser.
  std::wstring application = Widen(*program);
  std::wstring line;
  for (const auto& word : *words) appendArgument(line, Widen(word));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &si.StartupInfo, &pi))
    return Status::Error("cannot start " + Quote((*words)[0]) + ": " + SystemErrorText(GetLastError()));
  Handle process(pi.hProcess), thread(pi.hThread);
  AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  writeEnd.reset();

  // The output is read as it arrives, a pipe being peeked at so that no read waits past the
  // deadline, until it ends or the helper itself has exited: a process it started may hold the
  // pipe open for long after it has printed everything.
  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto endJob = [&] {
    TerminateJobObject(job.h, 1);
    WaitForSingleObject(process.h, INFINITE);
  };
  char buffer[16384];
  // Reads what is in the pipe now; false at the end of the output or once it is too large.
  auto readSome = [&] {
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
      DWORD got = 0;
      if (!ReadFile(readEnd.h, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0)
        return false;
      size_t room = maxOutput > run.out.size() ? maxOutput - run.out.size() : 0;
      if (got > room) {
        run.outputTooLarge = true;
        run.out.append(buffer, room);
        return false;
      }
      run.out.append(buffer, got);
    }
  };
  bool exited = false;
  while (readSome()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      endJob();
      return Status::Error("it did not finish within " + DurationText(timeout));
    }
    exited = WaitForSingleObject(process.h, 10) == WAIT_OBJECT_0;
    if (exited) {
      // What it printed before it exited is in the pipe already.
      (void)readSome();
      break;
    }
  }
  // Output beyond the limit is refused whatever the helper does next: it is not waited for.
  if (run.outputTooLarge) {
    endJob();
    return run;
  }
  // Its output has ended; the helper itself gets what is left of the time to exit.
  if (!exited) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD waitMs = DWORD(std::clamp<long long>(left.count(), 0, 0x7ffffffe));
    if (WaitForSingleObject(process.h, waitMs) != WAIT_OBJECT_0) {
      endJob();
      return Status::Error("it did not finish within " + DurationText(timeout));
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  run.exitCode = int(code);
  return run;
}

}  // namespace vantry::platform
