#include <windows.h>

#include <string>

#include "platform/secure_file.h"

namespace vantry::platform {

namespace {
std::wstring toWide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::errc toErrc(DWORD err) {
  switch (err) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::errc::file_exists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::errc::no_such_file_or_directory;
    case ERROR_ACCESS_DENIED: return std::errc::permission_denied;
    case ERROR_DIRECTORY: return std::errc::not_a_directory;
    case ERROR_DISK_FULL: return std::errc::no_space_on_device;
    default: return std::errc::io_error;
  }
}

FileStatus failure(DWORD err, const char* op, const std::string& path) {
  std::error_code code = std::make_error_code(toErrc(err));
  return {code, std::string(op) + " " + path + ": " + std::system_category().message(int(err))};
}

bool isDirectory(const std::string& path) {
  DWORD attrs = GetFileAttributesW(toWide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

// Windows has no permission bits: a new file or directory inherits the ACL of its parent, which
// for the user's own folders admits only the user, the administrators and the system.
FileStatus MakeDirectory(const std::string& path, unsigned) {
  if (!CreateDirectoryW(toWide(path).c_str(), nullptr)) return failure(GetLastError(), "mkdir", path);
  return {};
}

FileStatus MakeDirectories(const std::string& path, unsigned mode) {
  if (isDirectory(path)) return {};
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (isSeparator(path[i - 1]) || path[i - 1] == ':') continue;
    std::string prefix = path.substr(0, i);
    if (CreateDirectoryW(toWide(prefix).c_str(), nullptr)) continue;
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(prefix)) continue;
    if (err == ERROR_ALREADY_EXISTS) err = ERROR_DIRECTORY;
    return failure(err, "mkdir", prefix);
  }
  return {};
}

FileStatus WriteFileWithMode(const std::string& path, std::string_view content, unsigned mode,
                             CreateMode how) {
  // Without an owner write bit the file gets the read-only attribute, the nearest Windows has.
  DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  DWORD disposition = how == CreateMode::Exclusive ? CREATE_NEW : CREATE_ALWAYS;
  std::wstring wide = toWide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(GetLastError(), "open", path);

  FileStatus status;
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0 && status.ok()) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : DWORD(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) status = failure(GetLastError(), "write", path);
    p += written;
    left -= written;
  }
  if (status.ok() && !FlushFileBuffers(h)) status = failure(GetLastError(), "sync", path);
  CloseHandle(h);
  if (!status.ok() && how == CreateMode::Exclusive) {
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
  }
  return status;
}

FileStatus ReadFileContents(const std::string& path, std::string* content) {
  HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(GetLastError(), "open", path);
  content->clear();
  char buf[65536];
  FileStatus status;
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      status = failure(GetLastError(), "read", path);
      break;
    }
    if (n == 0) break;
    content->append(buf, n);
  }
  CloseHandle(h);
  return status;
}

}  // namespace vantry::platform
