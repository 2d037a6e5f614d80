#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/strings.h"
#include "platform/direct_io.h"
#include "platform/posix_error.h"

namespace vantry::platform {

namespace {
size_t roundUp(size_t n) { return (n + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment; }

#ifdef O_DIRECT
constexpr int kDirectFlag = O_DIRECT;
#else
constexpr int kDirectFlag = 0;
#endif

Result<DirectFile> openWith(const std::string& path, int flags, const char* op,
                            Result<DirectFile> (*make)(int, const std::string&, bool)) {
  int fd = ::open(path.c_str(), flags | kDirectFlag | O_CLOEXEC, 0666);
  bool direct = kDirectFlag != 0;
  if (fd < 0 && errno == EINVAL && kDirectFlag != 0) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    direct = false;
  }
  if (fd < 0) return PathError(op, path, errno);
#ifdef __APPLE__
  ::fcntl(fd, F_NOCACHE, 1);
  direct = true;
#endif
  return make(fd, path, direct);
}
}  // namespace

// Buffers from this size on are mapped from the system and unmapped when freed: once a large
// block has been freed, the allocator serves later ones from its heap, where freed buffers stay
// resident.
constexpr size_t kMappedBufferSize = size_t(1) << 20;

AlignedBuffer::AlignedBuffer(size_t size) : size_(roundUp(size == 0 ? 1 : size)) {
  if (size_ >= kMappedBufferSize) {
    // Page-aligned and zero-filled by the system.
    void* pointer = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pointer == MAP_FAILED) std::abort();
    data_ = std::unique_ptr<char, Free>(static_cast<char*>(pointer), Free{size_});
    return;
  }
  void* pointer2 = std::aligned_alloc(kDirectAlignment, size_);
  if (!pointer2) std::abort();
  memset(pointer2, 0, size_);
  data_ = std::unique_ptr<char, Free>(static_cast<char*>(pointer2), Free{0});
}

void AlignedBuffer::Free::operator()(char* p) const {
  if (size >= kMappedBufferSize)
    ::munmap(p, size);
  else
    std::free(p);
}

Result<DirectFile> DirectFile::OpenRead(const std::string& path) {
  return openWith(path, O_RDONLY, "open", [](int fd, const std::string& p, bool direct) -> Result<DirectFile> {
    return DirectFile(fd, p, direct);
  });
}

Result<DirectFile> DirectFile::OpenWrite(const std::string& path) {
  return openWith(path, O_WRONLY | O_CREAT, "open",
                  [](int fd, const std::string& p, bool direct) -> Result<DirectFile> {
                    return DirectFile(fd, p, direct);
                  });
}

bool DirectFile::dropDirect() {
  if (!direct_) return false;
  int fd = int(handle_);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~kDirectFlag) < 0) return false;
  direct_ = false;
  return true;
}

Result<size_t> DirectFile::ReadFull(char* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t count = ::pread(int(handle_), buffer + done, size - done, off_t(offset + done));
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && dropDirect()) continue;
      return SystemError("read", path_, errno);
    }
    if (count == 0) break;
    done += size_t(count);
    // Under direct access a read that stops short of an aligned end has met the end of the file,
    // and a further read at that unaligned offset would be refused.
    if (direct_ && (done % kDirectAlignment) != 0) break;
  }
  return done;
}

Status DirectFile::WriteFull(const char* buffer, size_t size, uint64_t offset) {
  size_t total = direct_ ? roundUp(size) : size;
  size_t done = 0;
  while (done < total) {
    ssize_t count = ::pwrite(int(handle_), buffer + done, total - done, off_t(offset + done));
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && dropDirect()) {
        total = size;
        continue;
      }
      return SystemError("write", path_, errno);
    }
    done += size_t(count);
  }
  return Status::Ok();
}

Result<uint64_t> DirectFile::Size() {
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return SystemError("stat", path_, errno);
  return uint64_t(st.st_size);
}

Status DirectFile::Truncate(uint64_t size) {
  if (::ftruncate(int(handle_), off_t(size)) != 0) return SystemError("truncate", path_, errno);
  return Status::Ok();
}

Status DirectFile::Sync() {
  if (::fsync(int(handle_)) != 0) return SystemError("sync", path_, errno);
  return Status::Ok();
}

Status DirectFile::Close() {
  if (handle_ < 0) return Status::Ok();
  int fd = int(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return SystemError("close", path_, errno);
  return Status::Ok();
}

}  // namespace vantry::platform
