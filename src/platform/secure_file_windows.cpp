#include <string>

#include "platform/secure_file.h"
#include "platform/windows_security.h"

namespace vantry::platform {

namespace {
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

// "op path: reason" with the reason as one lower-case sentence, as on Linux ("mkdir ./ca: file
// exists").
FileStatus failure(DWORD err, const char* op, const std::string& path) {
  std::string reason = PathErrorText(path, err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return {std::make_error_code(toErrc(err)), std::string(op) + " " + path + ": " + reason};
}

bool isDirectory(const std::string& path) { return IsDirectoryPath(path); }


// Creates one directory (a path in the form WidePath gives); without group and other bits only
// its owner gets in (the entry is inherited by what is created inside), otherwise it takes the
// access list its parent hands on.
bool createDirectory(const std::wstring& wide, unsigned mode, DWORD* err) {
  SECURITY_ATTRIBUTES* attributes = nullptr;
  OwnerOnlySecurity ownerOnly(true);
  if (OwnerOnlyMode(mode)) {
    attributes = ownerOnly.Attributes();
    if (!attributes) {
      *err = ownerOnly.Error();
      return false;
    }
  }
  if (CreateDirectoryW(wide.c_str(), attributes)) return true;
  *err = GetLastError();
  // Windows reports a parent that is a file as a path not found; it is not a directory.
  if (*err == ERROR_PATH_NOT_FOUND) {
    size_t slash = wide.rfind(L'\\');
    if (slash != std::wstring::npos && slash > WideRootLength(wide)) {
      DWORD parent = GetFileAttributesW(wide.substr(0, slash).c_str());
      if (parent != INVALID_FILE_ATTRIBUTES && !(parent & FILE_ATTRIBUTE_DIRECTORY)) *err = ERROR_DIRECTORY;
    }
  }
  return false;
}
}  // namespace

FileStatus MakeDirectory(const std::string& path, unsigned mode) {
  DWORD err = 0;
  if (!createDirectory(WidePath(path), mode, &err)) return failure(err, "mkdir", path);
  return {};
}

FileStatus MakeDirectories(const std::string& path, unsigned mode) {
  if (isDirectory(path)) return {};
  // Every prefix that ends before a separator is a parent to create first, but for the root (a
  // drive, a share, the "\\?\" forms of both), which is never made.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (path[i - 1] == '/' || path[i - 1] == '\\' || path[i - 1] == ':') continue;
    std::string prefix = path.substr(0, i);
    std::wstring wide = WidePath(prefix);
    if (WideRootLength(wide) == 0 || WideRootLength(wide) >= wide.size()) continue;
    DWORD err = 0;
    if (createDirectory(wide, mode, &err)) continue;
    if (err == ERROR_ALREADY_EXISTS && isDirectory(prefix)) continue;
    if (err == ERROR_ALREADY_EXISTS) err = ERROR_DIRECTORY;
    return failure(err, "mkdir", prefix);
  }
  return {};
}

FileStatus WriteFileWithMode(const std::string& path, std::string_view content, unsigned mode,
                             CreateMode how) {
  // Without group and other bits the file admits its owner alone; without the owner's write bit
  // it is read-only, the nearest Windows has to 0444 and 0400.
  DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  DWORD disposition = how == CreateMode::Exclusive ? CREATE_NEW : CREATE_ALWAYS;
  OwnerOnlySecurity ownerOnly(false);
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (OwnerOnlyMode(mode)) {
    attributes = ownerOnly.Attributes();
    if (!attributes) return failure(ownerOnly.Error(), "open", path);
  }
  std::wstring wide = WidePath(path);
  // As on Linux, an existing file that is emptied keeps its own access list.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, attributes, disposition, attrs, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failure(GetLastError(), "open", path);
  FileStatus status;
  const char* cursor = content.data();
  size_t left = content.size();
  while (left > 0 && status.ok()) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : DWORD(left);
    DWORD written = 0;
    if (!WriteFile(handle, cursor, chunk, &written, nullptr)) status = failure(GetLastError(), "write", path);
    cursor += written;
    left -= written;
  }
  if (status.ok() && !FlushFileBuffers(handle)) status = failure(GetLastError(), "sync", path);
  CloseHandle(handle);
  // Given once more by name: a system that derives the attribute from the access list (Wine)
  // would otherwise leave the file writable.
  if (status.ok() && (attrs & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesW(wide.c_str(), attrs))
    status = failure(GetLastError(), "chmod", path);
  if (!status.ok() && how == CreateMode::Exclusive) {
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
  }
  return status;
}

FileStatus ReadFileContents(const std::string& path, std::string* content) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failure(GetLastError(), "open", path);
  content->clear();
  char buf[65536];
  FileStatus status;
  while (true) {
    DWORD count = 0;
    if (!ReadFile(handle, buf, sizeof buf, &count, nullptr)) {
      status = failure(GetLastError(), "read", path);
      break;
    }
    if (count == 0) break;
    content->append(buf, count);
  }
  CloseHandle(handle);
  return status;
}

}  // namespace vantry::platform
