#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/log_file.h"

namespace vantry::platform {

Result<int> OpenAppendFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::Error("open " + path + ": " + strerror(errno));
  return fd;
}

void CloseFd(int fd) { ::close(fd); }

}  // namespace vantry::platform
