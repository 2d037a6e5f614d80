#include <windows.h>

#include "platform/positional_writer.h"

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
  Status Sync() override {
    if (!FlushFileBuffers(h_)) return Status::Error(reason("sync", path_));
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

Result<std::unique_ptr<PositionalWriter>> PositionalWriter::Create(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::Error(reason("open", path));
  return std::unique_ptr<PositionalWriter>(new WinWriter(h, path));
}

}  // namespace vantry::platform
