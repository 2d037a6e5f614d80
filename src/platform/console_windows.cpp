#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/console.h"

namespace vantry::platform {

namespace {
std::atomic<bool> interrupted{false};
HANDLE interruptEvent = nullptr;

BOOL WINAPI onCtrl(DWORD type) {
  if (type == CTRL_C_EVENT) {
    interrupted = true;
    if (interruptEvent) SetEvent(interruptEvent);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

bool WriteAllFd(int fd, std::string_view text) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD n = 0;
    if (!WriteFile(h, p, DWORD(left > 1 << 30 ? 1 << 30 : left), &n, nullptr)) return false;
    p += n;
    left -= n;
  }
  return true;
}

void WriteAll(Stream stream, std::string_view text) {
  HANDLE h = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD n = 0;
    if (!WriteFile(h, p, DWORD(left > 1 << 30 ? 1 << 30 : left), &n, nullptr)) return;
    p += n;
    left -= n;
  }
}

Result<std::string> ReadLineOrInterrupt(std::string_view prompt) {
  if (!interruptEvent) interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(interruptEvent);
  interrupted = false;
  SetConsoleCtrlHandler(onCtrl, TRUE);
  WriteAll(Stream::Out, prompt);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  Result<std::string> result = Status::Error("EOF");
  while (true) {
    HANDLE handles[2] = {in, interruptEvent};
    DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1 || interrupted) {
      result = Status::Error("interrupted");
      break;
    }
    char c;
    DWORD n = 0;
    if (!ReadFile(in, &c, 1, &n, nullptr) || n == 0) {
      result = Status::Error("EOF");
      break;
    }
    line.push_back(c);
    if (c == '\n') {
      result = line;
      break;
    }
  }
  SetConsoleCtrlHandler(onCtrl, FALSE);
  return result;
}

}  // namespace vantry::platform
