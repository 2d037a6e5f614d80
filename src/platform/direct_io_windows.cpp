#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cli/strings.h"
#include "platform/direct_io.h"

namespace vantry::platform {

namespace {
std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string lastErrorText(DWORD err) {
  char* msg = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 err, 0, reinterpret_cast<char*>(&msg), 0, nullptr);
  std::string text = msg ? TrimSpace(msg) : Format("error %lu", static_cast<unsigned long>(err));
  if (msg) LocalFree(msg);
  return text;
}

Status sysError(const char* op, const std::string& path, DWORD err) {
  return Status::Error(Format("%s %s: %s", op, path.c_str(), lastErrorText(err).c_str()));
}

size_t roundUp(size_t n) { return (n + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment; }

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kDirectFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;

HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition, bool* direct) {
  std::wstring w = widen(path);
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
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  return DirectFile(reinterpret_cast<intptr_t>(h), path, direct);
}

Result<DirectFile> DirectFile::OpenWrite(const std::string& path) {
  bool direct = false;
  HANDLE h = openHandle(path, GENERIC_WRITE, OPEN_ALWAYS, &direct);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  return DirectFile(reinterpret_cast<intptr_t>(h), path, direct);
}

DirectFile::DirectFile(DirectFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), direct_(other.direct_) {
  other.handle_ = -1;
}

DirectFile& DirectFile::operator=(DirectFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    direct_ = other.direct_;
    other.handle_ = -1;
  }
  return *this;
}

DirectFile::~DirectFile() { (void)Close(); }

// Windows cannot change the buffering of an open handle; a refused transfer is reported.
bool DirectFile::dropDirect() { return false; }

Result<size_t> DirectFile::ReadFull(char* buffer, size_t size, uint64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED ov{};
    uint64_t at = offset + done;
    ov.Offset = DWORD(at & 0xffffffffu);
    ov.OffsetHigh = DWORD(at >> 32);
    DWORD want = DWORD(std::min<size_t>(size - done, size_t(1) << 30));
    DWORD got = 0;
    if (!ReadFile(h, buffer + done, want, &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return sysError("read", path_, err);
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
    OVERLAPPED ov{};
    uint64_t at = offset + done;
    ov.Offset = DWORD(at & 0xffffffffu);
    ov.OffsetHigh = DWORD(at >> 32);
    DWORD want = DWORD(std::min<size_t>(total - done, size_t(1) << 30));
    DWORD put = 0;
    if (!WriteFile(h, buffer + done, want, &put, &ov)) return sysError("write", path_, GetLastError());
    done += put;
  }
  return Status::Ok();
}

Result<uint64_t> DirectFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return sysError("stat", path_, GetLastError());
  return uint64_t(size.QuadPart);
}

Status DirectFile::Truncate(uint64_t size) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = LONGLONG(size);
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileEndOfFileInfo, &info, sizeof(info)))
    return sysError("truncate", path_, GetLastError());
  return Status::Ok();
}

Status DirectFile::Sync() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return sysError("sync", path_, GetLastError());
  return Status::Ok();
}

Status DirectFile::Close() {
  if (handle_ == -1) return Status::Ok();
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return sysError("close", path_, GetLastError());
  return Status::Ok();
}

}  // namespace vantry::platform
