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
constexpr DWORD kDirectFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;

HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition, bool* direct) {
  std::wstring w = Widen(path);
  HANDLE h = CreateFileW(w.c_str(), access, kShare, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | kDirectFlags,
                         nullptr);
  *direct = true;
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    h = CreateFileW(w.c_str(), access, kShare, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    *direct = false;
  }
  return h;
}
}  // namespace

AlignedBuffer::AlignedBuffer(size_t size) : size_(roundUp(size == 0 ? 1 : size)) {
  void* p = _aligned_malloc(size_, kDirectAlignment);
  if (!p) std::abort();
  memset(p, 0, size_);
  data_.reset(static_cast<char*>(p));
}

void AlignedBuffer::Free::operator()(char* p) const { _aligned_free(p); }

Result<DirectFile> DirectFile::OpenRead(const std::string& path) {
  bool direct = false;
  HANDLE h = openHandle(path, GENERIC_READ, OPEN_EXISTING, &direct);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return DirectFile(reinterpret_cast<intptr_t>(h), path, direct);
}

Result<DirectFile> DirectFile::OpenWrite(const std::string& path) {
  bool direct = false;
  HANDLE h = openHandle(path, GENERIC_WRITE, OPEN_ALWAYS, &direct);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return DirectFile(reinterpret_cast<intptr_t>(h), path, direct);
}

// Windows cannot change the buffering of an open handle; a refused transfer is reported.
bool DirectFile::dropDirect() { return false; }

Result<size_t> DirectFile::ReadFull(char* buffer, size_t size, uint64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED ov = OverlappedAt(offset + done);
    DWORD want = DWORD(std::min<size_t>(size - done, size_t(1) << 30));
    DWORD got = 0;
    if (!ReadFile(h, buffer + done, want, &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return SystemError("read", path_, err);
    }
    if (got == 0) break;
    done += got;
    if (direct_ && (done % kDirectAlignment) != 0) break;
  }
  return done;
}

Status DirectFile::WriteFull(const char* buffer, size_t size, uint64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  size_t total = direct_ ? roundUp(size) : size;
  size_t done = 0;
  while (done < total) {
    OVERLAPPED ov = OverlappedAt(offset + done);
    DWORD want = DWORD(std::min<size_t>(total - done, size_t(1) << 30));
    DWORD put = 0;
    if (!WriteFile(h, buffer + done, want, &put, &ov)) return SystemError("write", path_, GetLastError());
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
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return SystemError("close", path_, GetLastError());
  return Status::Ok();
}

}  // namespace vantry::platform
