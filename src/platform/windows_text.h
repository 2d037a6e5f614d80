// Text conversions and error texts shared by the Windows halves of the platform layer (included
// by them only).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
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

// UTF-16 from a Windows call back to UTF-8.
inline std::string Narrow(const wchar_t* w, size_t n) {
  if (n == 0) return std::string();
  int len = WideCharToMultiByte(CP_UTF8, 0, w, int(n), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w, int(n), s.data(), len, nullptr, nullptr);
  return s;
}
inline std::string Narrow(const std::wstring& w) { return Narrow(w.data(), w.size()); }

// The system's description of an error code in UTF-8, as one phrase without the full stop and
// line break Windows ends it with ("The system cannot find the file specified").
inline std::string SystemErrorText(DWORD err) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text = n && msg ? TrimSpace(Narrow(msg, n)) : Format("error %lu", static_cast<unsigned long>(err));
  if (msg) LocalFree(msg);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Whether the path names a directory (opening one as a file fails as "access denied").
inline bool IsDirectoryPath(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// What to tell about a failed call on the path: the system's text, except for a directory
// opened as a file, which Windows calls "access denied" and which is said plainly instead.
inline std::string PathErrorText(const std::string& path, DWORD err) {
  if (err == ERROR_ACCESS_DENIED && IsDirectoryPath(path)) return "Is a directory";
  return SystemErrorText(err);
}

// "op path: reason" for a failed call.
inline Status SystemError(const char* op, const std::string& path, DWORD err) {
  return Status::Error(Format("%s %s: %s", op, path.c_str(), PathErrorText(path, err).c_str()));
}

// An OVERLAPPED that places a transfer at the offset.
inline OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = DWORD(offset & 0xffffffffu);
  ov.OffsetHigh = DWORD(offset >> 32);
  return ov;
}

}  // namespace vantry::platform
