#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "platform/process.h"

namespace vantry::platform {

int64_t CurrentProcessId() { return int64_t(::getpid()); }

bool ProcessIsRunning(int64_t pid) {
  // 0 and negative ids address groups of processes, not one.
  if (pid <= 0 || pid > int64_t(std::numeric_limits<pid_t>::max())) return true;
  if (::kill(pid_t(pid), 0) == 0) return true;
  return errno != ESRCH;
}

bool OwnedByCurrentUser(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace vantry::platform
