#include <fcntl.h>
#include <io.h>

#include "platform/log_file.h"
#include "platform/windows_text.h"

namespace vantry::platform {

// Opened with append access only, so that the system places every write at the end of the file:
// a write through the handle behind an _O_APPEND descriptor would land at the handle's own
// position instead, over what earlier runs wrote.
Result<int> OpenAppendFile(const std::string& path) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return Status::Error("open " + path + ": too many open files");
  }
  return fd;
}

void CloseFd(int fd) { _close(fd); }

}  // namespace vantry::platform
