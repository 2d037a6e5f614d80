// A small Windows program that the Windows tests start in the roles a test needs a real
// executable for (a shell script would not do): a credential helper, a program that shows the
// arguments it was given, a holder of open files, and a helper that hangs with a child of its
// own. Built by the Windows build only; it links nothing of the program under test.
//
//   vantry-test-helper print TEXT EXIT       TEXT on standard output, "err" on standard error
//   vantry-test-helper args ARG...           each argument as [ARG]
//   vantry-test-helper creds KEY SECRET      a credential_process document valid for an hour
//   vantry-test-helper hold MODE PATH...     opens each PATH with the sharing MODE (letters r, w,
//                                            d, or "-" for none), prints "held", and keeps them
//                                            open until standard input ends
//   vantry-test-helper hang PIDFILE          starts "hang-child", writes its process id to
//                                            PIDFILE, and waits
//   vantry-test-helper leave TEXT            starts "hang-child" holding its standard output,
//                                            prints TEXT and ends
//   vantry-test-helper big N                 N bytes on standard output
//   vantry-test-helper hang-child            waits
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void write(DWORD stream, const std::string& text) {
  DWORD n = 0;
  WriteFile(GetStdHandle(stream), text.data(), DWORD(text.size()), &n, nullptr);
}

void waitForEndOfInput() {
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
  }
}

int hold(const std::vector<std::wstring>& args) {
  DWORD share = 0;
  for (wchar_t c : args[2]) {
    if (c == L'r') share |= FILE_SHARE_READ;
    if (c == L'w') share |= FILE_SHARE_WRITE;
    if (c == L'd') share |= FILE_SHARE_DELETE;
  }
  std::vector<HANDLE> held;
  for (size_t i = 3; i < args.size(); ++i) {
    HANDLE h = CreateFileW(args[i].c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      write(STD_ERROR_HANDLE, "cannot open " + utf8(args[i]) + ": " + std::to_string(GetLastError()) + "\n");
      return 2;
    }
    held.push_back(h);
  }
  write(STD_OUTPUT_HANDLE, "held\n");
  waitForEndOfInput();
  for (HANDLE h : held) CloseHandle(h);
  return 0;
}

// Starts "hang-child"; with inherit it holds this program's standard output too.
bool startChild(bool inherit, PROCESS_INFORMATION& pi) {
  wchar_t self[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  std::wstring line = L"\"" + std::wstring(self) + L"\" hang-child";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (inherit) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  return CreateProcessW(self, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &pi);
}

int hang(const std::vector<std::wstring>& args) {
  PROCESS_INFORMATION pi{};
  if (!startChild(false, pi)) return 3;
  std::string pid = std::to_string(pi.dwProcessId);
  HANDLE f = CreateFileW(args[2].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, pid.data(), DWORD(pid.size()), &n, nullptr);
  CloseHandle(f);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Sleep(60000);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv, argv + argc);
  const std::wstring role = args.size() > 1 ? args[1] : L"";
  if (role == L"print" && args.size() == 4) {
    write(STD_OUTPUT_HANDLE, utf8(args[2]));
    write(STD_ERROR_HANDLE, "err");
    return _wtoi(args[3].c_str());
  }
  if (role == L"args") {
    std::string out;
    for (size_t i = 2; i < args.size(); ++i) out += "[" + utf8(args[i]) + "]";
    write(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (role == L"creds" && args.size() == 4) {
    std::time_t later = std::time(nullptr) + 3600;
    std::tm tm{};
    gmtime_s(&tm, &later);
    char expiration[32];
    std::strftime(expiration, sizeof expiration, "%Y-%m-%dT%H:%M:%SZ", &tm);
    write(STD_OUTPUT_HANDLE, "{\"Version\":1,\"AccessKeyId\":\"" + utf8(args[2]) + "\",\"SecretAccessKey\":\"" +
                                 utf8(args[3]) + "\",\"SessionToken\":\"PrOcEsS-ToKeN\",\"Expiration\":\"" +
                                 expiration + "\"}");
    return 0;
  }
  if (role == L"hold" && args.size() >= 4) return hold(args);
  if (role == L"hang" && args.size() == 3) return hang(args);
  if (role == L"leave" && args.size() == 3) {
    PROCESS_INFORMATION pi{};
    if (!startChild(true, pi)) return 3;
    write(STD_OUTPUT_HANDLE, utf8(args[2]));
    return 0;
  }
  if (role == L"big" && args.size() == 3) {
    std::string block(65536, 'x');
    for (size_t left = size_t(std::wcstoull(args[2].c_str(), nullptr, 10)); left > 0;) {
      size_t n = std::min(left, block.size());
      write(STD_OUTPUT_HANDLE, block.substr(0, n));
      left -= n;
    }
    return 0;
  }
  if (role == L"hang-child") {
    Sleep(60000);
    return 0;
  }
  write(STD_ERROR_HANDLE, "usage: vantry-test-helper print|args|creds|hold|hang|leave|big ...\n");
  return 64;
}
