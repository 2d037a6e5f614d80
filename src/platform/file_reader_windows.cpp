#include <algorithm>
#include <thread>

#include "platform/file_reader.h"
#include "platform/windows_text.h"

namespace vantry::platform {

namespace {
std::string lastError(const std::string& path) { return PathErrorText(path, GetLastError()); }

class WindowsFileReader : public FileReader {
 public:
  WindowsFileReader(std::string path, HANDLE handle, int64_t size, bool regular)
      : FileReader(std::move(path)), handle_(handle), size_(size), regular_(regular) {}
  ~WindowsFileReader() override { CloseHandle(handle_); }

  int64_t Size() const override { return size_; }

  Result<size_t> ReadAt(int64_t offset, void* dst, size_t count) override {
    if (offset < 0 || !regular_) return size_t(0);
    size_t done = 0;
    char* cursor = static_cast<char*>(dst);
    while (done < count) {
      OVERLAPPED ov{};
      uint64_t at = uint64_t(offset) + done;
      ov.Offset = DWORD(at & 0xFFFFFFFFu);
      ov.OffsetHigh = DWORD(at >> 32);
      DWORD want = DWORD(std::min<size_t>(count - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(handle_, cursor + done, want, &got, &ov)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return Status::Error("read " + Path() + ": " + lastError(Path()));
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  void AdviseSequential() override {}

 private:
  HANDLE handle_;
  int64_t size_;
  bool regular_;
};
}  // namespace

Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
  HANDLE handle =
      CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Status::Error("open " + path + ": " + lastError(path));
  int64_t size = 0;
  bool regular = GetFileType(handle) == FILE_TYPE_DISK;
  if (regular) {
    LARGE_INTEGER li{};
    if (!GetFileSizeEx(handle, &li)) {
      std::string err = "stat " + path + ": " + lastError(path);
      CloseHandle(handle);
      return Status::Error(err);
    }
    size = li.QuadPart;
  }
  return std::unique_ptr<FileReader>(new WindowsFileReader(path, handle, size, regular));
}

int AvailableCores() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? int(cores) : 1;
}

}  // namespace vantry::platform
