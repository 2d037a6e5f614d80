#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/file_reader.h"

namespace vantry::platform {

namespace {
class PosixFileReader : public FileReader {
 public:
  PosixFileReader(std::string path, int fd, int64_t size, bool regular)
      : FileReader(std::move(path)), fd_(fd), size_(size), regular_(regular) {}
  ~PosixFileReader() override { ::close(fd_); }

  int64_t Size() const override { return size_; }

  Result<size_t> ReadAt(int64_t offset, void* dst, size_t count) override {
    if (offset < 0 || !regular_) return size_t(0);
    size_t done = 0;
    char* cursor = static_cast<char*>(dst);
    while (done < count) {
      ssize_t got = ::pread(fd_, cursor + done, count - done, off_t(offset + int64_t(done)));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Status::Error("read " + Path() + ": " + strerror(errno));
      }
      if (got == 0) break;
      done += size_t(got);
    }
    return done;
  }

  void AdviseSequential() override {
#ifdef POSIX_FADV_SEQUENTIAL
    (void)posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  }

 private:
  int fd_;
  int64_t size_;
  bool regular_;
};
}  // namespace

Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::Error("open " + path + ": " + strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string err = "stat " + path + ": " + strerror(errno);
    ::close(fd);
    return Status::Error(err);
  }
  bool regular = S_ISREG(st.st_mode);
  return std::unique_ptr<FileReader>(new PosixFileReader(path, fd, regular ? int64_t(st.st_size) : 0, regular));
}

int AvailableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  unsigned total = std::thread::hardware_concurrency();
  return total > 0 ? int(total) : 1;
}

}  // namespace vantry::platform
