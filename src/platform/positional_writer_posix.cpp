#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/positional_writer.h"

namespace vantry::platform {

namespace {

std::string reason(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + std::strerror(errno);
}

class PosixWriter : public PositionalWriter {
 public:
  PosixWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status WriteAt(int64_t offset, const char* data, size_t count) override {
    size_t done = 0;
    while (done < count) {
      ssize_t written = ::pwrite(fd_, data + done, count - done, off_t(offset + int64_t(done)));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return Status::Error(reason("write", path_));
      done += size_t(written);
    }
    return Status::Ok();
  }
  Status Sync() override {
    if (::fsync(fd_) != 0) return Status::Error(reason("sync", path_));
    return Status::Ok();
  }
  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return Status::Error(reason("close", path_));
    return Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<PositionalWriter>> PositionalWriter::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Status::Error(reason("open", path));
  return std::unique_ptr<PositionalWriter>(new PosixWriter(fd, path));
}

}  // namespace vantry::platform
