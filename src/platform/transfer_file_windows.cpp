#include <windows.h>

#include <malloc.h>

#include "platform/transfer_file.h"

namespace vantry::platform {

namespace {

std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string reason(const std::string& op, const std::string& path) {
  DWORD code = GetLastError();
  char buf[512] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, sizeof buf, nullptr);
  std::string text = buf;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return op + " " + path + ": " + text;
}

class WinDirectReader : public DirectReader {
 public:
  WinDirectReader(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinDirectReader() override { CloseHandle(h_); }
  Result<int64_t> Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_, &size)) return Status::Error(reason("stat", path_));
    return int64_t(size.QuadPart);
  }
  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    size_t got = 0;
    while (got < n) {
      OVERLAPPED ov = {};
      uint64_t pos = uint64_t(offset) + got;
      ov.Offset = DWORD(pos & 0xFFFFFFFF);
      ov.OffsetHigh = DWORD(pos >> 32);
      DWORD chunk = DWORD(std::min<size_t>(n - got, 1u << 30));
      DWORD read = 0;
      if (!ReadFile(h_, buffer + got, chunk, &read, &ov)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return Status::Error(reason("read", path_));
      }
      if (read == 0) break;
      got += read;
      if (read < chunk) break;
    }
    return got;
  }

 private:
  HANDLE h_;
  std::string path_;
};

class WinWriter : public PositionalWriter {
 public:
  WinWriter(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinWriter() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Status WriteAt(int64_t offset, const char* data, size_t n) override {
    size_t done = 0;
    while (done < n) {
      OVERLAPPED ov = {};
      uint64_t pos = uint64_t(offset) + done;
      ov.Offset = DWORD(pos & 0xFFFFFFFF);
      ov.OffsetHigh = DWORD(pos >> 32);
      DWORD chunk = DWORD(std::min<size_t>(n - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(h_, data + done, chunk, &written, &ov)) return Status::Error(reason("write", path_));
      done += written;
    }
    return Status::Ok();
  }
  Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Status::Ok();
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    if (!ok) return Status::Error(reason("close", path_));
    return Status::Ok();
  }

 private:
  HANDLE h_;
  std::string path_;
};

}  // namespace

AlignedBuffer::AlignedBuffer(size_t size) : size_(size) {
  if (size == 0) return;
  data_ = static_cast<char*>(_aligned_malloc(size, kDirectAlignment));
}

AlignedBuffer::~AlignedBuffer() { _aligned_free(data_); }

AlignedBuffer::AlignedBuffer(AlignedBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& o) noexcept {
  if (this != &o) {
    _aligned_free(data_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

Result<std::unique_ptr<DirectReader>> DirectReader::Open(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::Error(reason("open", path));
  return std::unique_ptr<DirectReader>(new WinDirectReader(h, path));
}

Result<std::unique_ptr<PositionalWriter>> PositionalWriter::Create(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::Error(reason("open", path));
  return std::unique_ptr<PositionalWriter>(new WinWriter(h, path));
}

}  // namespace vantry::platform
