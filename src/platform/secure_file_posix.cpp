#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/secure_file.h"

namespace vantry::platform {

namespace {
FileStatus failure(int err, const char* op, const std::string& path) {
  char buf[256];
  std::string reason = strerror_r(err, buf, sizeof buf);
  // The system's texts begin with a capital; ours read as one lower-case sentence.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return {std::error_code(err, std::generic_category()), std::string(op) + " " + path + ": " + reason};
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileStatus MakeDirectory(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode_t(mode)) != 0) return failure(errno, "mkdir", path);
  return {};
}

FileStatus MakeDirectories(const std::string& path, unsigned mode) {
  if (isDirectory(path)) return {};
  // Every prefix that ends before a slash is a parent to create first.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), mode_t(mode)) == 0) continue;
    int err = errno;
    if (err == EEXIST && isDirectory(prefix)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return failure(err, "mkdir", prefix);
  }
  return {};
}

FileStatus WriteFileWithMode(const std::string& path, std::string_view content, unsigned mode,
                             CreateMode how) {
  int flags = O_CLOEXEC | O_CREAT;
  flags |= how == CreateMode::Exclusive ? (O_WRONLY | O_EXCL) : (O_RDWR | O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode_t(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(errno, "open", path);

  FileStatus status;
  if (!WriteAllFd(fd, content)) status = failure(errno, "write", path);
  else if (::fsync(fd) != 0 && errno != EINVAL) status = failure(errno, "sync", path);
  if (::close(fd) != 0 && status.ok() && errno != EINTR) status = failure(errno, "close", path);
  if (!status.ok() && how == CreateMode::Exclusive) ::unlink(path.c_str());
  return status;
}

FileStatus ReadFileContents(const std::string& path, std::string* content) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(errno, "open", path);
  content->clear();
  char buf[65536];
  FileStatus status;
  while (true) {
    ssize_t count = ::read(fd, buf, sizeof buf);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) status = failure(errno, "read", path);
    if (count <= 0) break;
    content->append(buf, size_t(count));
  }
  ::close(fd);
  return status;
}

}  // namespace vantry::platform
