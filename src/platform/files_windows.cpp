#include <algorithm>
#include <random>

#include "platform/files.h"
#include "platform/windows_text.h"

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
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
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
  written_ += size;
  return Status::Ok();
}

Result<size_t> File::CopyRangeFrom(File& source, uint64_t offset, size_t size) {
  static thread_local std::string buffer(1u << 20, '\0');
  OVERLAPPED at = OverlappedAt(offset);
  DWORD got = 0;
  DWORD want = DWORD(std::min<size_t>(size, buffer.size()));
  if (!ReadFile(handleOf(source.handle_), buffer.data(), want, &got, &at)) {
    DWORD err = GetLastError();
    if (err != ERROR_HANDLE_EOF) return SystemError("read", source.path_, err);
    got = 0;
  }
  size_t done = 0;
  while (done < got) {
    OVERLAPPED to = OverlappedAt(offset + done);
    DWORD put = 0;
    if (!WriteFile(handleOf(handle_), buffer.data() + done, DWORD(got - done), &put, &to))
      return SystemError("write", path_, GetLastError());
    done += put;
  }
  written_ = std::max<uint64_t>(written_, offset + got);
  return size_t(got);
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

void File::StartWriteback() {}

Result<uint64_t> File::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(handle_), &size)) return SystemError("stat", path_, GetLastError());
  return uint64_t(size.QuadPart);
}

Status File::Sync() {
  if (!FlushFileBuffers(handleOf(handle_))) return SystemError("sync", path_, GetLastError());
  return Status::Ok();
}

// A one-byte lock far beyond any file's end: byte-range locks are mandatory on Windows, and
// there it blocks nobody's reads or writes.
Result<bool> File::TryLock() {
  OVERLAPPED at = OverlappedAt(0x7FFFFFFFFFFFFFFEull);
  if (LockFileEx(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION) return false;
  return SystemError("lock", path_, err);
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
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = base + "/" + prefix + std::to_string(uint32_t(rng()));
    // The default security descriptor of a directory under the user's temporary folder grants
    // access to that user (and the system) only.
    if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return path;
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

Status RenameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return SystemError("rename", from + " " + to, GetLastError());
  return Status::Ok();
}

}  // namespace vantry::platform
