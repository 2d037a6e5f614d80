#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/log_file.h"

namespace vantry::platform {

Result<int> OpenAppendFile(const std::string& path) {
  int fd = -1;
  errno_t err = _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _SH_DENYNO,
                         _S_IREAD | _S_IWRITE);
  if (err != 0 || fd < 0) {
    char buf[256];
    strerror_s(buf, sizeof buf, err);
    return Status::Error("open " + path + ": " + buf);
  }
  return fd;
}

void CloseFd(int fd) { _close(fd); }

}  // namespace vantry::platform
