#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/windows_security.h"

namespace vantry::platform {

namespace {
HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Result<File> File::OpenRead(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return File(reinterpret_cast<intptr_t>(h), path);
}

Result<File> File::Create(const std::string& path, bool exclusive, unsigned) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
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
  HANDLE handle = handleOf(handle_);
  handle_ = -1;
  if (!CloseHandle(handle)) return SystemError("close", path_, GetLastError());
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
    if (CreateDirectoryW(WidePath(path).c_str(), ownerOnly.Attributes())) return path;
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return SystemError("mkdir", path, err);
  }
  return Status::Error(Format("mkdir %s/%s*: too many existing entries", base.c_str(), prefix.c_str()));
}

Status CreateDirectories(const std::string& path) {
  DWORD attrs = GetFileAttributesW(WidePath(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Status::Ok();
    return SystemError("mkdir", path, ERROR_DIRECTORY);
  }
  // Each missing directory from the root down; the root itself (a drive, a share, the "\\?\"
  // forms of both) is never made.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (path[i - 1] == '/' || path[i - 1] == '\\' || path[i - 1] == ':') continue;
    const std::string prefix = path.substr(0, i);
    const std::wstring wide = WidePath(prefix);
    if (WideRootLength(wide) == 0 || WideRootLength(wide) >= wide.size()) continue;
    if (CreateDirectoryW(wide.c_str(), nullptr)) continue;
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
      DWORD existing = GetFileAttributesW(wide.c_str());
      if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) continue;
      err = ERROR_DIRECTORY;
    }
    return SystemError("mkdir", prefix, err);
  }
  return Status::Ok();
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return _wfopen(WidePath(path).c_str(), Widen(mode).c_str());
}

Result<bool> RenameWithinFileSystem(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than copying.
  if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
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
// The path without the "\\?\" prefix, as people write it: "C:\db", "\\server\share\db".
std::wstring withoutLongPrefix(const std::wstring& w) {
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + w.substr(8);
  if (w.rfind(L"\\\\?\\", 0) == 0) return w.substr(4);
  return w;
}

// The path under which the system keeps an existing entry (links followed, letter case and long
// names as stored), or nothing when it cannot be opened.
bool finalPathOf(const std::wstring& path, std::wstring& out) {
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD count = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  std::wstring name(count, L'\0');
  if (count > 0) count = GetFinalPathNameByHandleW(handle, name.data(), count, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  if (count == 0 || count >= name.size()) return false;
  name.resize(count);
  // The answer carries the \\?\ prefix of long paths, and \\?\UNC\ for a share.
  out = withoutLongPrefix(name);
  return true;
}
}  // namespace

namespace {
// The path with its last element taken off; false at the root.
bool cutLastElement(std::wstring& wide, std::wstring& rest) {
  const size_t root = WideRootLength(wide);
  if (wide.size() <= root) return false;
  size_t slash = wide.rfind(L'\\');
  size_t start = slash == std::wstring::npos ? root : std::max(slash + 1, root);
  rest = rest.empty() ? wide.substr(start) : wide.substr(start) + L"\\" + rest;
  wide.resize(start == root ? root : slash);
  return true;
}
}  // namespace

Result<std::string> ResolvePath(const std::string& path) {
  const std::wstring whole = WidePath(path);
  // The longest part that exists is resolved by the system; the rest is appended as written.
  std::wstring existing = whole, rest;
  for (;;) {
    std::wstring resolved;
    if (finalPathOf(existing, resolved)) {
      while (resolved.size() > 3 && resolved.back() == L'\\') resolved.pop_back();
      return Narrow(rest.empty() ? resolved : resolved + L"\\" + rest);
    }
    if (!cutLastElement(existing, rest)) return Narrow(withoutLongPrefix(whole));
  }
}

Result<FileSystemSpace> SpaceOf(const std::string& path) {
  std::wstring at = WidePath(path), rest;
  while (GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return SystemError("stat", path, err);
    if (!cutLastElement(at, rest)) return SystemError("stat", path, err);
  }
  // The free-space call wants a directory; a file's room is that of its directory.
  DWORD attributes = GetFileAttributesW(at.c_str());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) (void)cutLastElement(at, rest);
  std::wstring directory = at;
  if (directory.back() != L'\\') directory += L'\\';
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExW(directory.c_str(), &available, &total, &free))
    return SystemError("GetDiskFreeSpaceEx", Narrow(withoutLongPrefix(directory)), GetLastError());
  // The volume's own name is the same however it is reached (drive letter or mount folder).
  std::wstring volume(directory.size() + 1, L'\0');
  wchar_t name[MAX_PATH + 1] = {0};
  std::wstring id;
  if (GetVolumePathNameW(directory.c_str(), volume.data(), DWORD(volume.size()))) {
    volume.resize(wcslen(volume.c_str()));
    id = GetVolumeNameForVolumeMountPointW(volume.c_str(), name, MAX_PATH + 1) ? std::wstring(name)
                                                                               : withoutLongPrefix(volume);
  } else {
    id = withoutLongPrefix(directory);
  }
  return FileSystemSpace{uint64_t(available.QuadPart), Narrow(id)};
}

Result<FileUsage> UsageOf(const std::string& path) {
  std::wstring wide = WidePath(path);
  HANDLE handle =
      CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  BOOL got = GetFileInformationByHandle(handle, &info);
  DWORD err = GetLastError();
  CloseHandle(handle);
  if (!got) return SystemError("stat", path, err);
  // A directory's entries and a link take next to nothing; removing a link frees no target.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return FileUsage{0, true};
  // The compressed size is what a compressed or sparse file takes; for others it is the size.
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(wide.c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return SystemError("stat", path, GetLastError());
  return FileUsage{uint64_t(high) << 32 | low, info.nNumberOfLinks <= 1};
}

bool SamePathElement(std::string_view a, std::string_view b) {
  std::wstring wa = Widen(std::string(a)), wb = Widen(std::string(b));
  return CompareStringOrdinal(wa.data(), int(wa.size()), wb.data(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

namespace {

#ifndef FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
#define FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000010
#endif
// FileDispositionInfoEx, which the headers declare for later versions than the one built for;
// a system without it refuses the call, and the classic removal follows.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// A reparse point that stands for a name elsewhere (a symbolic link, a junction) is a link; the
// others (deduplicated or cloud files) hold their own data.
EntryKind kindOf(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag)) return EntryKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

struct WideEntry {
  std::wstring name;
  DWORD attributes = 0;
  DWORD reparseTag = 0;
  uint64_t size = 0;
};

// The entries of the directory (an absolute "\\?\" path), "." and ".." left out; the error code
// of a failure, with readFailed telling a listing that broke off from one that never started.
DWORD listWide(const std::wstring& directory, std::vector<WideEntry>& out, bool& readFailed) {
  readFailed = false;
  std::wstring pattern = directory;
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A drive's root has no "." entry: an empty one finds nothing at all.
    if (err == ERROR_FILE_NOT_FOUND) {
      DWORD attributes = GetFileAttributesW(directory.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    }
    // A file in place of the directory.
    if (err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME) {
      DWORD attributes = GetFileAttributesW(directory.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) err = ERROR_DIRECTORY;
    }
    return err;
  }
  DWORD err = 0;
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    out.push_back({std::wstring(name), data.dwFileAttributes, data.dwReserved0,
                   uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow});
  } while (FindNextFileW(handle, &data));
  err = GetLastError();
  FindClose(handle);
  if (err == ERROR_NO_MORE_FILES) return 0;
  readFailed = true;
  return err;
}

// The attributes and reparse tag of the entry itself (a link not followed); false with the
// error code when it cannot be asked.
bool entryAttributes(const std::wstring& wide, DWORD& attributes, DWORD& tag, uint64_t& size, DWORD& err) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    err = GetLastError();
    return false;
  }
  attributes = data.dwFileAttributes;
  size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  tag = 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE handle =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      FILE_ATTRIBUTE_TAG_INFO info{};
      if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) tag = info.ReparseTag;
      CloseHandle(handle);
    }
  }
  return true;
}

// Removes one entry (a file, a link, an empty directory), whatever its read-only attribute: the
// name is gone when this returns, where the file system offers that, even while another process
// still holds the file open with delete sharing. 0 or the error code.
DWORD removeEntry(const std::wstring& wide, DWORD attributes) {
  const bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
  HANDLE handle2 = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES | (readOnly ? FILE_WRITE_ATTRIBUTES : 0),
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle2 == INVALID_HANDLE_VALUE) return GetLastError();
  FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                 FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  DWORD err = 0;
  if (!SetFileInformationByHandle(handle2, kDispositionInfoEx, &posix, sizeof posix)) {
    err = GetLastError();
    // Older systems and other file systems know only the classic removal, which refuses a
    // read-only entry and keeps the name until the last handle is closed.
    if (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ||
        err == ERROR_ACCESS_DENIED) {
      err = 0;
      if (readOnly) {
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(handle2, FileBasicInfo, &basic, sizeof basic)) {
          basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
          if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
          if (!SetFileInformationByHandle(handle2, FileBasicInfo, &basic, sizeof basic)) err = GetLastError();
        }
      }
      FILE_DISPOSITION_INFO classic{TRUE};
      if (err == 0 && !SetFileInformationByHandle(handle2, FileDispositionInfo, &classic, sizeof classic))
        err = GetLastError();
    }
  }
  CloseHandle(handle2);
  return err;
}

// Removes the entry and, for a directory that is no link, everything beneath it; shown is the
// entry's path as the caller wrote it, for the message.
Status removeTree(const std::wstring& wide, const std::string& shown) {
  DWORD attributes = 0, tag = 0, err = 0;
  uint64_t size = 0;
  if (!entryAttributes(wide, attributes, tag, size, err)) {
    if (IsNotFoundError(err)) return Status::Ok();
    return SystemError("unlinkat", shown, err);
  }
  if (kindOf(attributes, tag) == EntryKind::Directory) {
    std::vector<WideEntry> entries;
    bool readFailed = false;
    if (DWORD error = listWide(wide, entries, readFailed); error != 0) return SystemError("unlinkat", shown, error);
    for (const WideEntry& entry : entries) {
      Status removed = removeTree(wide + L"\\" + entry.name, shown + "/" + Narrow(entry.name));
      if (!removed.ok()) return removed;
    }
  }
  if (DWORD error = removeEntry(wide, attributes); error != 0 && !IsNotFoundError(error))
    return SystemError("unlinkat", shown, error);
  return Status::Ok();
}

// Whether the entry can be removed now: opened for removal without sharing, so that a handle any
// other process holds on it (even one that shares removal) or an access list that refuses it
// shows before anything is removed. Directories are looked at with everything beneath them.
Status checkRemovable(const std::wstring& wide, const std::string& shown, DWORD attributes, DWORD tag, bool itself) {
  if (itself) {
    // A read-only entry will have the attribute cleared, which takes the right to change it.
    const DWORD access =
        DELETE | FILE_READ_ATTRIBUTES | ((attributes & FILE_ATTRIBUTE_READONLY) ? FILE_WRITE_ATTRIBUTES : 0);
    HANDLE handle = CreateFileW(wide.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      // Gone meanwhile: nothing to remove.
      if (IsNotFoundError(err)) return Status::Ok();
      return Status::Error(Format("%s cannot be removed: %s", shown.c_str(), PathErrorText(shown, err).c_str()));
    }
    CloseHandle(handle);
  }
  if (kindOf(attributes, tag) != EntryKind::Directory) return Status::Ok();
  std::vector<WideEntry> entries;
  bool readFailed = false;
  if (DWORD error = listWide(wide, entries, readFailed); error != 0) return SystemError("open", shown, error);
  for (const WideEntry& entry : entries) {
    Status st = checkRemovable(wide + L"\\" + entry.name, shown + "/" + Narrow(entry.name), entry.attributes,
                               entry.reparseTag, true);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

using Upcase = WCHAR(NTAPI*)(WCHAR);

// The system's table of upper-case letters, one UTF-16 unit at a time, as NTFS compares names.
Upcase upcaseFunction() {
  static Upcase fn = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll ? GetProcAddress(ntdll, "RtlUpcaseUnicodeChar") : nullptr;
    // A FARPROC is a generic function pointer that has to be cast to the function's own type.
    return reinterpret_cast<Upcase>(reinterpret_cast<void (*)()>(proc));
  }();
  return fn;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

Result<std::vector<ListedEntry>> ListDirectory(const std::string& directory) {
  std::vector<WideEntry> entries;
  bool readFailed = false;
  if (DWORD err = listWide(WidePath(directory), entries, readFailed); err != 0)
    return readFailed ? SystemError("readdirent", directory, err) : PathError("open", directory, err);
  std::vector<ListedEntry> out;
  out.reserve(entries.size());
  for (const WideEntry& entry : entries) {
    EntryKind kind = kindOf(entry.attributes, entry.reparseTag);
    out.push_back({Narrow(entry.name), kind, kind == EntryKind::File ? entry.size : 0});
  }
  return out;
}

Result<EntryStatus> StatEntry(const std::string& path, bool followLinks) {
  const std::wstring wide = WidePath(path);
  DWORD attributes = 0, tag = 0, err = 0;
  uint64_t size = 0;
  if (!entryAttributes(wide, attributes, tag, size, err)) {
    if (IsNotFoundError(err)) return EntryStatus{};
    return SystemError("stat", path, err);
  }
  EntryKind kind = kindOf(attributes, tag);
  if (kind == EntryKind::Link && followLinks) {
    HANDLE handle =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      err = GetLastError();
      if (IsNotFoundError(err)) return EntryStatus{};
      return SystemError("stat", path, err);
    }
    BY_HANDLE_FILE_INFORMATION info;
    BOOL got = GetFileInformationByHandle(handle, &info);
    err = GetLastError();
    CloseHandle(handle);
    if (!got) return SystemError("stat", path, err);
    kind = kindOf(info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT), 0);
    size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  }
  return EntryStatus{kind, kind == EntryKind::File ? size : 0};
}

Status RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathError("remove", path, GetLastError());
  if (DWORD err = removeEntry(wide, attributes); err != 0) return PathError("remove", path, err);
  return Status::Ok();
}

Status RemoveAll(const std::string& path) { return removeTree(WidePath(path), path); }

std::string PathElementKey(std::string_view name) {
  // Windows strips trailing dots and spaces from a name, and NTFS compares names by upper-casing
  // each UTF-16 unit through the system's table.
  std::wstring wide = Widen(std::string(name));
  while (!wide.empty() && (wide.back() == L'.' || wide.back() == L' ')) wide.pop_back();
  Upcase upcase = upcaseFunction();
  for (wchar_t& c : wide) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    c = upcase ? upcase(c) : (c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c);
  }
  return Narrow(wide);
}

Result<FileIdentity> IdentityOf(const std::string& path) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return PathError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  BOOL got = GetFileInformationByHandle(handle, &info);
  DWORD err = GetLastError();
  CloseHandle(handle);
  if (!got) return SystemError("stat", path, err);
  return FileIdentity{uint64_t(info.dwVolumeSerialNumber), uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

Status CheckRemovable(const std::string& path, bool contentsOnly) {
  const std::wstring wide = WidePath(path);
  DWORD attributes = 0, tag = 0, err = 0;
  uint64_t size = 0;
  if (!entryAttributes(wide, attributes, tag, size, err)) return PathError("stat", path, err);
  if (contentsOnly && kindOf(attributes, tag) != EntryKind::Directory) return SystemError("open", path, ERROR_DIRECTORY);
  return checkRemovable(wide, path, attributes, tag, !contentsOnly);
}

std::string FileNameProblem(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20) return "Windows allows no control character in a name";
    if (c == ':') return "a colon names a stream or a drive on Windows";
    if (c == '/' || c == '\\') return "a backslash separates the elements of a path on Windows";
    if (std::string_view("<>\"|?*").find(char(c)) != std::string_view::npos)
      return Format("Windows allows no %c in a name", c);
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "Windows strips a trailing dot or space, so that it names another file";
  // A device name takes any extension, and blanks before it: "nul.chk" and "CON .txt" are devices.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (upper == device) return "Windows keeps it for a device";
  if (upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    std::string_view number = std::string_view(upper).substr(3);
    // A digit from 1 to 9, or the superscript one, two or three.
    if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
        number == "\xC2\xB3")
      return "Windows keeps it for a device";
  }
  return "";
}

std::string LocalDirectory(const std::string& path) {
  // A share (\\server\share), or a path in the \\?\ or \\.\ form: its root is written with
  // backslashes, which cleaning leaves alone (a leading "//" would become "/").
  if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }
  const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  if (!drive) return path;
  bool dots = false;
  size_t start = 2;
  for (size_t i = 2; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    std::string_view element = std::string_view(path).substr(start, i - start);
    if (element == "." || element == "..") dots = true;
    start = i + 1;
  }
  // "C:" and "C:db" are relative to drive C's current directory, which "C:" + "/" + name leaves;
  // and cleaning would take "C:/.." for a relative path.
  if (!dots && path.size() > 2 && isPathSeparator(path[2])) return path;
  std::wstring wide = Widen(path);
  DWORD count = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(count, L'\0');
  if (count == 0 || (count = GetFullPathNameW(wide.c_str(), count, full.data(), nullptr)) == 0 || count >= full.size())
    return path;
  full.resize(count);
  if (full.size() == 3 && full[1] == L':') return Narrow(full.substr(0, 2)) + "/";
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return Narrow(full);
}

}  // namespace vantry::platform
