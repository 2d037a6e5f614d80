#include <algorithm>
#include <filesystem>
#include <random>

#include <memory>

#include "platform/files.h"
#include "platform/windows_security.h"

namespace vantry::platform {

namespace {
HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Result<File> File::OpenRead(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return File(reinterpret_cast<intptr_t>(h), path);
}

Result<File> File::Create(const std::string& path, bool exclusive, unsigned) {
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return File(reinterpret_cast<intptr_t>(h), path);
}

Result<size_t> File::Read(char* buffer, size_t size) {
  DWORD got = 0;
  DWORD want = DWORD(std::min<size_t>(size, size_t(1) << 30));
  if (!ReadFile(handleOf(handle_), buffer, want, &got, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return size_t(0);
    return SystemError("read", path_, err);
  }
  return size_t(got);
}

Status File::Write(const char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    DWORD want = DWORD(std::min<size_t>(size - done, size_t(1) << 30));
    if (!WriteFile(handleOf(handle_), buffer + done, want, &put, nullptr))
      return SystemError("write", path_, GetLastError());
    done += put;
  }
  return Status::Ok();
}

Result<size_t> File::ReadAt(char* buffer, size_t size, uint64_t offset) {
  OVERLAPPED at = OverlappedAt(offset);
  DWORD got = 0;
  if (!ReadFile(handleOf(handle_), buffer, DWORD(std::min<size_t>(size, size_t(1) << 30)), &got, &at)) {
    DWORD err = GetLastError();
    if (err != ERROR_HANDLE_EOF) return SystemError("read", path_, err);
    got = 0;
  }
  return size_t(got);
}

Result<size_t> File::CopyRangeFrom(File& source, uint64_t offset, size_t size) {
  // A buffer of the call's own: nothing with a lifetime is left to a thread's exit.
  constexpr size_t kBufferSize = size_t(1) << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  auto got = source.ReadAt(buffer.get(), std::min(size, kBufferSize), offset);
  if (!got.ok()) return got.status();
  size_t done = 0;
  while (done < *got) {
    OVERLAPPED to = OverlappedAt(offset + done);
    DWORD put = 0;
    if (!WriteFile(handleOf(handle_), buffer.get() + done, DWORD(*got - done), &put, &to))
      return SystemError("write", path_, GetLastError());
    done += put;
  }
  return *got;
}

// Every byte counts as data: the copy is then simply whole.
Result<File::Extent> File::DataExtent(uint64_t offset, uint64_t size) {
  if (offset >= size) return Extent{size, size};
  return Extent{offset, size};
}

Status File::Truncate(uint64_t size) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = LONGLONG(size);
  if (!SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &info, sizeof(info)))
    return SystemError("truncate", path_, GetLastError());
  return Status::Ok();
}

bool File::LikelyCached(uint64_t) { return false; }

Result<uint64_t> File::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(handle_), &size)) return SystemError("stat", path_, GetLastError());
  return uint64_t(size.QuadPart);
}

Status File::Sync() {
  if (!FlushFileBuffers(handleOf(handle_))) return SystemError("sync", path_, GetLastError());
  return Status::Ok();
}

Status File::Close() {
  if (handle_ == -1) return Status::Ok();
  HANDLE h = handleOf(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return SystemError("close", path_, GetLastError());
  return Status::Ok();
}

// NTFS journals its directory entries; a rename done with MOVEFILE_WRITE_THROUGH is already on
// disk when it returns.
Status SyncDirectory(const std::string&) { return Status::Ok(); }

Result<std::string> CreateTempDirectory(const std::string& parent, const std::string& prefix) {
  std::random_device device;
  std::mt19937_64 rng((uint64_t(device()) << 32) ^ device());
  std::string base = parent.empty() ? "." : parent;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  // The directory admits its owner alone, whatever the temporary folder hands on, and so does
  // everything created inside it.
  OwnerOnlySecurity ownerOnly(true);
  if (!ownerOnly.Attributes()) return SystemError("mkdir", base, ownerOnly.Error());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = base + "/" + prefix + std::to_string(uint32_t(rng()));
    if (CreateDirectoryW(Widen(path).c_str(), ownerOnly.Attributes())) return path;
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return SystemError("mkdir", path, err);
  }
  return Status::Error(Format("mkdir %s/%s*: too many existing entries", base.c_str(), prefix.c_str()));
}

Status CreateDirectories(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Status::Ok();
    return SystemError("mkdir", path, ERROR_DIRECTORY);
  }
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':') {
    Status parent = CreateDirectories(path.substr(0, slash));
    if (!parent.ok()) return parent;
  }
  if (!CreateDirectoryW(Widen(path).c_str(), nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) return Status::Ok();
    return SystemError("mkdir", path, err);
  }
  return Status::Ok();
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

Result<bool> RenameWithinFileSystem(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than copying.
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DWORD error = GetLastError();
  if (error == ERROR_NOT_SAME_DEVICE) return false;
  return SystemError("rename", from + " " + to, error);
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  auto renamed = RenameWithinFileSystem(from, to);
  if (!renamed.ok()) return renamed.status();
  return *renamed ? Status::Ok() : SystemError("rename", from + " " + to, ERROR_NOT_SAME_DEVICE);
}

namespace {
// The path under which the system keeps an existing entry (links followed, letter case and long
// names as stored), or nothing when it cannot be opened.
bool finalPathOf(const std::wstring& path, std::wstring& out) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  std::wstring name(n, L'\0');
  if (n > 0) n = GetFinalPathNameByHandleW(h, name.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return false;
  name.resize(n);
  // The answer carries the \\?\ prefix of long paths, and \\?\UNC\ for a share.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    name = L"\\\\" + name.substr(8);
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  out = name;
  return true;
}
}  // namespace

Result<std::string> ResolvePath(const std::string& path) {
  namespace fs = std::filesystem;
  std::wstring wide = Widen(path.empty() ? "." : path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return SystemError("resolve", path, GetLastError());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return SystemError("resolve", path, GetLastError());
  full.resize(n);
  fs::path whole = fs::path(full).lexically_normal();
  if (!whole.has_filename() && whole.has_relative_path()) whole = whole.parent_path();
  // The longest part that exists is resolved by the system; the rest is appended as written.
  fs::path existing = whole, rest;
  for (;;) {
    std::wstring resolved;
    if (finalPathOf(existing.wstring(), resolved)) {
      fs::path out(resolved);
      if (!rest.empty()) out /= rest;
      return Narrow(out.lexically_normal().wstring());
    }
    if (!existing.has_relative_path()) return Narrow(whole.wstring());
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}

Result<FileSystemSpace> SpaceOf(const std::string& path) {
  namespace fs = std::filesystem;
  auto resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.status();
  fs::path at(Widen(*resolved));
  while (GetFileAttributesW(at.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return SystemError("stat", Narrow(at.wstring()), err);
    if (!at.has_relative_path()) return SystemError("stat", Narrow(at.wstring()), err);
    at = at.parent_path();
  }
  // The free-space call wants a directory; a file's room is that of its directory.
  DWORD attributes = GetFileAttributesW(at.wstring().c_str());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && at.has_relative_path()) at = at.parent_path();
  std::wstring directory = at.wstring();
  if (directory.empty() || (directory.back() != L'\\' && directory.back() != L'/')) directory += L'\\';
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExW(directory.c_str(), &available, &total, &free))
    return SystemError("GetDiskFreeSpaceEx", Narrow(directory), GetLastError());
  // The volume's own name is the same however it is reached (drive letter or mount folder).
  wchar_t volume[MAX_PATH + 1] = {0};
  wchar_t name[MAX_PATH + 1] = {0};
  std::wstring id;
  if (GetVolumePathNameW(directory.c_str(), volume, MAX_PATH + 1)) {
    id = GetVolumeNameForVolumeMountPointW(volume, name, MAX_PATH + 1) ? std::wstring(name) : std::wstring(volume);
  } else {
    id = directory;
  }
  return FileSystemSpace{uint64_t(available.QuadPart), Narrow(id)};
}

Result<FileUsage> UsageOf(const std::string& path) {
  std::wstring wide = Widen(path);
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  BOOL got = GetFileInformationByHandle(h, &info);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!got) return SystemError("stat", path, err);
  // A directory's entries and a link take next to nothing; removing a link frees no target.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return FileUsage{0, true};
  // The compressed size is what a compressed or sparse file takes; for others it is the size.
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(wide.c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return SystemError("stat", path, GetLastError());
  return FileUsage{uint64_t(high) << 32 | low, info.nNumberOfLinks <= 1};
}

std::string PathElementKey(std::string_view name) {
  // Windows strips trailing dots and spaces from a name, and compares names without regard to
  // letter case.
  std::wstring wide = Widen(std::string(name));
  while (!wide.empty() && (wide.back() == L'.' || wide.back() == L' ')) wide.pop_back();
  if (!wide.empty()) CharUpperBuffW(wide.data(), DWORD(wide.size()));
  return Narrow(wide);
}

Result<FileIdentity> IdentityOf(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path.empty() ? "." : path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    Status failed = SystemError("stat", path, err);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return Status::Error(failed.message(), StatusKind::NotFound);
    return failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL got = GetFileInformationByHandle(h, &info);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!got) return SystemError("stat", path, err);
  return FileIdentity{uint64_t(info.dwVolumeSerialNumber), uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

// What would stop a removal on Windows (a file held open without sharing delete, the read-only
// attribute) is not looked at yet.
Status CheckRemovable(const std::string&, bool) { return Status::Ok(); }

bool SamePathElement(std::string_view a, std::string_view b) {
  std::wstring wa = Widen(std::string(a)), wb = Widen(std::string(b));
  return CompareStringOrdinal(wa.data(), int(wa.size()), wb.data(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace vantry::platform
