// The files a transfer reads and writes in parts: a reader that bypasses the system's file cache
// (falling back to ordinary reads where the file system refuses), aligned buffers for it, and a
// writer at offsets that several threads can share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/status.h"

namespace vantry::platform {

inline constexpr size_t kDirectAlignment = 4096;

// A heap buffer whose start is aligned to 4096 bytes.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t size);
  ~AlignedBuffer();
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  char* data() const { return data_; }
  size_t size() const { return size_; }
  // False when the allocation failed.
  bool ok() const { return data_ != nullptr || size_ == 0; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

class DirectReader {
 public:
  // Opens an existing file for direct reading, shared with writers. The error carries the
  // system's reason.
  static Result<std::unique_ptr<DirectReader>> Open(const std::string& path);
  virtual ~DirectReader() = default;
  // The file's size now.
  virtual Result<int64_t> Size() = 0;
  // Reads at the offset (a multiple of 4096) into the aligned buffer until n bytes (a multiple
  // of 4096, or any count where direct access was refused) are in it or the file ends; returns
  // the count read.
  virtual Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) = 0;
};

class PositionalWriter {
 public:
  // Creates the file, truncating an existing one, read and write for everyone before the mask.
  static Result<std::unique_ptr<PositionalWriter>> Create(const std::string& path);
  virtual ~PositionalWriter() = default;
  virtual Status WriteAt(int64_t offset, const char* data, size_t n) = 0;
  virtual Status Close() = 0;
};

}  // namespace vantry::platform
