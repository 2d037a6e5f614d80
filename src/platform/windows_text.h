// Text conversions and error texts shared by the Windows halves of the platform layer (included
// by them only).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/status.h"
#include "base/strings.h"

namespace vantry::platform {

// UTF-8 to the UTF-16 the wide Windows calls take.
inline std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), count);
  return wide;
}

// UTF-16 from a Windows call back to UTF-8.
inline std::string Narrow(const wchar_t* wide, size_t count) {
  if (count == 0) return std::string();
  int len = WideCharToMultiByte(CP_UTF8, 0, wide, int(count), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, wide, int(count), text.data(), len, nullptr, nullptr);
  return text;
}
inline std::string Narrow(const std::wstring& w) { return Narrow(w.data(), w.size()); }

// The form of a UTF-8 path that the wide file calls take whatever its length and whatever the
// names in it: absolute, with backslashes, "." and ".." applied, behind the "\\?\" prefix
// ("\\?\C:\db\x", "\\?\UNC\server\share\x"). A relative path starts from the current
// directory, "C:x" from drive C's, "\x" from the current drive's root. Names are taken as they
// are written (the system would strip a trailing dot or space, or take "aux.txt" for a device);
// only a bare device name (NUL, CON) stays the device. A path already in the "\\?\" form only
// has its slashes turned into backslashes, and a device path ("\\.\X") is left to the system.
std::wstring WidePath(const std::string& path);
// The length of the root of such a path ("\\?\C:\", "\\?\UNC\server\share\"); 0 for another.
size_t WideRootLength(const std::wstring& wide);

// The C runtime's error number for the failures it has one for; 0 for the others.
inline int ErrnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return 0;
  }
}

// The description of an error code in UTF-8. The common file failures read as the C runtime
// words them, as the standard library's file functions already report them on Windows, so that
// a missing file reads alike whichever layer meets it; the others take the system's own text, as
// one phrase without the full stop and line break Windows ends it with.
inline std::string SystemErrorText(DWORD err) {
  if (int end = ErrnoOf(err); end != 0) return std::strerror(end);
  wchar_t* msg = nullptr;
  DWORD count =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, err, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text =
      count && msg ? TrimSpace(Narrow(msg, count)) : Format("error %lu", static_cast<unsigned long>(err));
  if (msg) LocalFree(msg);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Whether the path names a directory (opening one as a file fails as "access denied").
inline bool IsDirectoryPath(const std::string& path) {
  DWORD attrs = GetFileAttributesW(WidePath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// What to tell about a failed call on the path: the text above, except for a directory opened
// as a file, which Windows calls "access denied" and which is said plainly instead.
inline std::string PathErrorText(const std::string& path, DWORD err) {
  if (err == ERROR_ACCESS_DENIED && IsDirectoryPath(path)) return std::strerror(EISDIR);
  return SystemErrorText(err);
}

// "op path: reason" for a failed call.
inline Status SystemError(const char* op, const std::string& path, DWORD err) {
  return Status::Error(Format("%s %s: %s", op, path.c_str(), PathErrorText(path, err).c_str()));
}

// Whether the error says that nothing exists under the path (or the drive or share is not there).
inline bool IsNotFoundError(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_DRIVE ||
         err == ERROR_BAD_NETPATH || err == ERROR_BAD_NET_NAME;
}

// The same as SystemError, of kind NotFound when nothing exists under the path.
inline Status PathError(const char* op, const std::string& path, DWORD err) {
  Status failed = SystemError(op, path, err);
  return IsNotFoundError(err) ? Status::Error(failed.message(), StatusKind::NotFound) : failed;
}

// An OVERLAPPED that places a transfer at the offset.
inline OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = DWORD(offset & 0xffffffffu);
  ov.OffsetHigh = DWORD(offset >> 32);
  return ov;
}

}  // namespace vantry::platform
