// Text conversions shared by the Windows halves of the platform layer (included by them only).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "cli/status.h"
#include "cli/strings.h"

namespace vantry::platform {

// UTF-8 to the UTF-16 the wide Windows calls take.
inline std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// UTF-16 from the wide Windows calls to UTF-8.
inline std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's description of an error code, without its trailing line break.
inline std::string SystemErrorText(DWORD err) {
  char* msg = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 err, 0, reinterpret_cast<char*>(&msg), 0, nullptr);
  std::string text = msg ? TrimSpace(msg) : Format("error %lu", static_cast<unsigned long>(err));
  if (msg) LocalFree(msg);
  return text;
}

// "op path: reason" for a failed call.
inline Status SystemError(const char* op, const std::string& path, DWORD err) {
  return Status::Error(Format("%s %s: %s", op, path.c_str(), SystemErrorText(err).c_str()));
}

// An OVERLAPPED that places a transfer at the offset.
inline OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = DWORD(offset & 0xffffffffu);
  ov.OffsetHigh = DWORD(offset >> 32);
  return ov;
}

}  // namespace vantry::platform
