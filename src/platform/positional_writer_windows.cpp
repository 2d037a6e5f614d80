#include <algorithm>

#include "platform/positional_writer.h"
#include "platform/windows_text.h"

namespace vantry::platform {

namespace {

std::string reason(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + PathErrorText(path, GetLastError());
}

class WinWriter : public PositionalWriter {
 public:
  WinWriter(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WinWriter() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Status WriteAt(int64_t offset, const char* data, size_t count) override {
    size_t done = 0;
    while (done < count) {
      OVERLAPPED ov = {};
      uint64_t pos = uint64_t(offset) + done;
      ov.Offset = DWORD(pos & 0xFFFFFFFF);
      ov.OffsetHigh = DWORD(pos >> 32);
      DWORD chunk = DWORD(std::min<size_t>(count - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, data + done, chunk, &written, &ov)) return Status::Error(reason("write", path_));
      done += written;
    }
    return Status::Ok();
  }
  Status Sync() override {
    if (!FlushFileBuffers(handle_)) return Status::Error(reason("sync", path_));
    return Status::Ok();
  }
  Status Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return Status::Ok();
    BOOL ok = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!ok) return Status::Error(reason("close", path_));
    return Status::Ok();
  }

 private:
  HANDLE handle_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<PositionalWriter>> PositionalWriter::Create(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::Error(reason("open", path));
  return std::unique_ptr<PositionalWriter>(new WinWriter(h, path));
}

}  // namespace vantry::platform
