#include <io.h>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/windows_text.h"

namespace vantry::platform {

namespace {

// Set by the console's control handler while a question waits; manual reset.
HANDLE interruptEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onCtrl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    SetEvent(interruptEvent());
    return TRUE;
  }
  return FALSE;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A console shows the escape sequences of the colours only with virtual-terminal processing,
// which is switched on the first time a stream writes to one.
void enableColours(HANDLE handle) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool writeHandle(HANDLE handle, std::string_view text) {
  const char* cursor = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD count = 0;
    if (!WriteFile(handle, cursor, DWORD(left > (1u << 30) ? (1u << 30) : left), &count, nullptr)) return false;
    cursor += count;
    left -= count;
  }
  return true;
}

// A console takes UTF-16, whatever its code page; anything else (a pipe, a file) gets the bytes
// unchanged, the same bytes as on Linux.
bool writeText(HANDLE handle, std::string_view text) {
  if (!isConsole(handle)) return writeHandle(handle, text);
  static std::once_flag colours[2];
  std::call_once(colours[handle == GetStdHandle(STD_ERROR_HANDLE) ? 1 : 0], [handle] { enableColours(handle); });
  std::wstring wide = Widen(std::string(text));
  const wchar_t* cursor = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD count = 0;
    if (!WriteConsoleW(handle, cursor, DWORD(left > 8192 ? 8192 : left), &count, nullptr) || count == 0) return false;
    cursor += count;
    left -= count;
  }
  return true;
}

std::string utf8Of(const wchar_t* wide, size_t count) {
  if (count == 0) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, wide, int(count), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, int(count), out.data(), len, nullptr, nullptr);
  return out;
}

// What the reader task hands over: a line (with its line feed) or the error that ended it; and
// its own thread handle, through which a read it is blocked in can be cancelled.
struct LineOutcome {
  std::mutex m;
  bool done = false;
  Result<std::string> result = Status::Error("EOF");
  HANDLE doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  std::atomic<bool> finished{false};
  ~LineOutcome() {
    CloseHandle(doneEvent);
    if (thread) CloseHandle(thread);
  }
  void finish(Result<std::string> line) {
    std::lock_guard<std::mutex> lock(m);
    if (done) return;
    result = std::move(line);
    done = true;
    SetEvent(doneEvent);
  }
};

// Reads one line from standard input until it is complete, the input ends or the stop is asked
// for. A pipe is polled, so that the task never blocks where a stop cannot reach it; a console is
// read a line at a time (the interrupt key ends that read, and so can a cancellation).
void readLine(std::stop_token stop, HANDLE in, LineOutcome& outcome) {
  {
    std::lock_guard<std::mutex> lock(outcome.m);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &outcome.thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  std::string line;
  DWORD type = GetFileType(in);
  if (isConsole(in)) {
    wchar_t buf[4096];
    while (!stop.stop_requested()) {
      DWORD count = 0;
      BOOL ok = ReadConsoleW(in, buf, DWORD(std::size(buf)), &count, nullptr);
      DWORD err = ok ? 0 : GetLastError();
      // The interrupt key ends a console read early; its handler runs on a thread of its own and
      // may signal a moment later, and then the question was interrupted, not ended.
      if ((!ok || count == 0) && WaitForSingleObject(interruptEvent(), 100) == WAIT_OBJECT_0) {
        outcome.finish(Status::Error("interrupted", StatusKind::Interrupted));
        return;
      }
      if (!ok) {
        outcome.finish(Status::Error(SystemErrorText(err)));
        return;
      }
      // Ctrl-Z at the start of a line ends console input, as end of file does elsewhere.
      if (count == 0 || buf[0] == 0x1A) break;
      line += utf8Of(buf, count);
      if (size_t lf = line.find('\n'); lf != std::string::npos) {
        outcome.finish(line.substr(0, lf + 1));
        return;
      }
    }
  } else {
    // A pipe is peeked at first; one that refuses it (a socket, a pipe of the system Wine runs
    // on) is read with blocking reads, which a cancellation ends.
    bool peek = type == FILE_TYPE_PIPE;
    while (!stop.stop_requested()) {
      if (peek) {
        DWORD available = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
          DWORD err = GetLastError();
          if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
          peek = false;
          continue;
        }
        if (available == 0) {
          Sleep(10);
          continue;
        }
      }
      // One byte at a time, so nothing beyond this answer is taken from the input.
      char ch;
      DWORD count = 0;
      if (!ReadFile(in, &ch, 1, &count, nullptr)) {
        DWORD err = GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
        if (err == ERROR_OPERATION_ABORTED && stop.stop_requested()) break;
        outcome.finish(Status::Error(SystemErrorText(err)));
        return;
      }
      if (count == 0) break;
      line.push_back(ch);
      if (ch == '\n') {
        outcome.finish(line);
        return;
      }
    }
  }
  outcome.finish(Status::Error("EOF"));
}

}  // namespace

bool WriteAllFd(int fd, std::string_view text) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return false;
  return writeHandle(h, text);
}

void WriteAll(Stream stream, std::string_view text) {
  EndLineLeftOpen(stream, text);
  (void)writeText(GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), text);
}

bool IsTerminal(Stream stream) {
  return isConsole(GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE));
}

Result<std::string> ReadLineOrInterrupt(std::string_view prompt) {
  HANDLE interrupt = interruptEvent();
  // An interrupt from before this question does not answer it; one from now on does.
  ResetEvent(interrupt);
  SetConsoleCtrlHandler(onCtrl, TRUE);
  WriteAll(Stream::Out, prompt);

  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  LineOutcome outcome;
  Result<std::string> result = Status::Error("EOF");
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    result = Status::Error("EOF");
  } else {
    std::jthread reader([in, &outcome](std::stop_token stop) {
      readLine(stop, in, outcome);
      outcome.finished = true;
    });
    HANDLE waits[2] = {outcome.doneEvent, interrupt};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      outcome.finish(Status::Error("interrupted", StatusKind::Interrupted));
      // A pipe's reader sees the stop within its polling step; one inside a console read is
      // ended by cancelling that read.
      reader.request_stop();
      while (!outcome.finished) {
        {
          std::lock_guard<std::mutex> lock(outcome.m);
          if (outcome.thread) CancelSynchronousIo(outcome.thread);
        }
        Sleep(5);
      }
    }
    reader.join();
    std::lock_guard<std::mutex> lock(outcome.m);
    result = outcome.result;
  }
  SetConsoleCtrlHandler(onCtrl, FALSE);
  return result;
}

}  // namespace vantry::platform
