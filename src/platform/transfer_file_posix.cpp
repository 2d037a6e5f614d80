#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/transfer_file.h"

namespace vantry::platform {

namespace {

std::string reason(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + std::strerror(errno);
}

class PosixDirectReader : public DirectReader {
 public:
  PosixDirectReader(int fd, std::string path, bool direct) : fd_(fd), path_(std::move(path)), direct_(direct) {}
  ~PosixDirectReader() override { ::close(fd_); }

  Result<int64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::Error(reason("stat", path_));
    return int64_t(st.st_size);
  }

  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buffer + got, n - got, off_t(offset + int64_t(got)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EINVAL && direct_) {
        // Some file systems accept the open but not the read; ordinary reads give the same bytes.
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) == 0) {
          direct_ = false;
          continue;
        }
      }
      if (r < 0) return Status::Error(reason("read", path_));
      if (r == 0) break;
      got += size_t(r);
      // A direct read that returns less than asked has reached the end of the file.
      if (direct_ && (got % kDirectAlignment) != 0) break;
    }
    return got;
  }

 private:
  int fd_;
  std::string path_;
  bool direct_;
};

class PosixWriter : public PositionalWriter {
 public:
  PosixWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status WriteAt(int64_t offset, const char* data, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::pwrite(fd_, data + done, n - done, off_t(offset + int64_t(done)));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Status::Error(reason("write", path_));
      done += size_t(w);
    }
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

AlignedBuffer::AlignedBuffer(size_t size) : size_(size) {
  if (size == 0) return;
  void* p = nullptr;
  // On failure data_ stays null and ok() is false.
  if (::posix_memalign(&p, kDirectAlignment, size) == 0) data_ = static_cast<char*>(p);
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

AlignedBuffer::AlignedBuffer(AlignedBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

Result<std::unique_ptr<DirectReader>> DirectReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  bool direct = true;
  if (fd < 0 && errno == EINVAL) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    direct = false;
  }
  if (fd < 0) return Status::Error(reason("open", path));
  return std::unique_ptr<DirectReader>(new PosixDirectReader(fd, path, direct));
}

Result<std::unique_ptr<PositionalWriter>> PositionalWriter::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Status::Error(reason("open", path));
  return std::unique_ptr<PositionalWriter>(new PosixWriter(fd, path));
}

}  // namespace vantry::platform
