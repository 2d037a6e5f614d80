// Direct file access: reads and writes that bypass the operating system's file cache, on buffers
// and offsets aligned to 4096 bytes, with the file shared so that a running server may keep
// writing it. Where the file system refuses direct access (tmpfs, some network file systems),
// the same calls fall back to ordinary cached access with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"

namespace vantry::platform {

inline constexpr size_t kDirectAlignment = 4096;

// A zero-filled buffer whose start and length are multiples of kDirectAlignment.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(size_t size);
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    size_t size;  // the buffer's size, for platforms that map large buffers directly
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
  size_t size_ = 0;
};

class DirectFile {
 public:
  // Opens an existing file for reading.
  static Result<DirectFile> OpenRead(const std::string& path);
  // Opens a file for writing, creating it when missing (rw-rw-rw- before the mask, as ordinary
  // copies are, since one may be moved into a store) and never truncating it.
  static Result<DirectFile> OpenWrite(const std::string& path);

  DirectFile(DirectFile&& other) noexcept;
  DirectFile& operator=(DirectFile&& other) noexcept;
  DirectFile(const DirectFile&) = delete;
  DirectFile& operator=(const DirectFile&) = delete;
  ~DirectFile();

  // Reads into buffer (aligned) from offset (aligned) until size bytes are in it or the file ends;
  // returns the number of bytes read. size must be a multiple of the alignment.
  Result<size_t> ReadFull(char* buffer, size_t size, uint64_t offset);
  // Writes size bytes of buffer (aligned) at offset (aligned). Under direct access a size that is
  // not a multiple of the alignment is padded with the zero bytes that follow it in the buffer
  // (which must be there), so the caller cuts the file back with Truncate afterwards.
  Status WriteFull(const char* buffer, size_t size, uint64_t offset);
  Result<uint64_t> Size();
  Status Truncate(uint64_t size);
  Status Sync();
  Status Close();
  // Whether the file system accepted direct access for this file.
  bool IsDirect() const { return direct_; }
  const std::string& Path() const { return path_; }

 private:
  DirectFile(intptr_t handle, std::string path, bool direct)
      : handle_(handle), path_(std::move(path)), direct_(direct) {}
  // Switches an open file to cached access after the file system refused a direct transfer.
  bool dropDirect();

  intptr_t handle_ = -1;
  std::string path_;
  bool direct_ = false;
  bool writable_ = false;  // opened for writing (Windows reopens the file to drop direct access)
};

}  // namespace vantry::platform
