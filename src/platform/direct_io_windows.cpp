#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/direct_io.h"
#include "platform/windows_text.h"

namespace vantry::platform {

namespace {
size_t roundUp(size_t n) { return (n + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment; }

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Unbuffered transfers, and writes that go through to the disk before they return.
constexpr DWORD kDirectFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;

// Unbuffered transfers must be whole sectors at sector-aligned offsets and addresses: a volume
// whose sectors are larger than the 4096 bytes the callers align to is read the ordinary way.
bool sectorsFit(HANDLE handle) {
  FILE_STORAGE_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileStorageInfo, &info, sizeof info)) return true;
  return info.LogicalBytesPerSector <= kDirectAlignment &&
         info.PhysicalBytesPerSectorForPerformance <= kDirectAlignment;
}

HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition, bool* direct) {
  std::wstring wide = WidePath(path);
  HANDLE handle =
      CreateFileW(wide.c_str(), access, kShare, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | kDirectFlags, nullptr);
  *direct = true;
  if (handle != INVALID_HANDLE_VALUE && !sectorsFit(handle)) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  // A file system that refuses unbuffered access (some network shares) gets cached access.
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    handle = CreateFileW(wide.c_str(), access, kShare, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    *direct = false;
  }
  return handle;
}

// Buffers from this size on come straight from the system and go back to it when freed, as on
// Linux: the heap would keep freed part buffers resident.
constexpr size_t kMappedBufferSize = size_t(1) << 20;
}  // namespace

AlignedBuffer::AlignedBuffer(size_t size) : size_(roundUp(size == 0 ? 1 : size)) {
  if (size_ >= kMappedBufferSize) {
    // Page-aligned and zero-filled by the system.
    void* pointer = VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!pointer) std::abort();
    data_ = std::unique_ptr<char, Free>(static_cast<char*>(pointer), Free{size_});
    return;
  }
  void* pointer2 = _aligned_malloc(size_, kDirectAlignment);
  if (!pointer2) std::abort();
  memset(pointer2, 0, size_);
  data_ = std::unique_ptr<char, Free>(static_cast<char*>(pointer2), Free{0});
}

void AlignedBuffer::Free::operator()(char* p) const {
  if (size >= kMappedBufferSize)
    VirtualFree(p, 0, MEM_RELEASE);
  else
    _aligned_free(p);
}

Result<DirectFile> DirectFile::OpenRead(const std::string& path) {
  bool direct = false;
  HANDLE h = openHandle(path, GENERIC_READ, OPEN_EXISTING, &direct);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  return DirectFile(reinterpret_cast<intptr_t>(h), path, direct);
}

Result<DirectFile> DirectFile::OpenWrite(const std::string& path) {
  bool direct = false;
  HANDLE handle = openHandle(path, GENERIC_WRITE, OPEN_ALWAYS, &direct);
  if (handle == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  DirectFile file(reinterpret_cast<intptr_t>(handle), path, direct);
  file.writable_ = true;
  return file;
}

// The buffering of an open handle cannot change; the file is opened again, cached, in its place.
bool DirectFile::dropDirect() {
  if (!direct_) return false;
  HANDLE old = reinterpret_cast<HANDLE>(handle_);
  HANDLE handle = ReOpenFile(old, writable_ ? GENERIC_WRITE : GENERIC_READ, kShare, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(old);
  handle_ = reinterpret_cast<intptr_t>(handle);
  direct_ = false;
  return true;
}

Result<size_t> DirectFile::ReadFull(char* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED ov = OverlappedAt(offset + done);
    DWORD want = DWORD(std::min<size_t>(size - done, size_t(1) << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + done, want, &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      if (err == ERROR_INVALID_PARAMETER && dropDirect()) continue;
      return SystemError("read", path_, err);
    }
    if (got == 0) break;
    done += got;
    // Under direct access a read that stops short of an aligned end has met the end of the file.
    if (direct_ && (done % kDirectAlignment) != 0) break;
  }
  return done;
}

Status DirectFile::WriteFull(const char* buffer, size_t size, uint64_t offset) {
  size_t total = direct_ ? roundUp(size) : size;
  size_t done = 0;
  while (done < total) {
    OVERLAPPED ov = OverlappedAt(offset + done);
    DWORD want = DWORD(std::min<size_t>(total - done, size_t(1) << 30));
    DWORD put = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), buffer + done, want, &put, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_INVALID_PARAMETER && dropDirect()) {
        total = size;
        continue;
      }
      return SystemError("write", path_, err);
    }
    done += put;
  }
  return Status::Ok();
}

Result<uint64_t> DirectFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return SystemError("stat", path_, GetLastError());
  return uint64_t(size.QuadPart);
}

Status DirectFile::Truncate(uint64_t size) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = LONGLONG(size);
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileEndOfFileInfo, &info, sizeof(info)))
    return SystemError("truncate", path_, GetLastError());
  return Status::Ok();
}

Status DirectFile::Sync() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return SystemError("sync", path_, GetLastError());
  return Status::Ok();
}

Status DirectFile::Close() {
  if (handle_ == -1) return Status::Ok();
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!CloseHandle(handle)) return SystemError("close", path_, GetLastError());
  return Status::Ok();
}

}  // namespace vantry::platform
