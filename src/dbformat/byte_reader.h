// A buffered forward reader over a positioned-read file, and an in-memory file for tests and
// fuzzers. Reads never pass the file's size; skips within the file move the position without
// reading the bytes skipped over, unless they are already buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_reader.h"
#include "platform/large_memory.h"

namespace vantry::dbformat {

class BufferedReader {
 public:
  BufferedReader(platform::FileReader& file, size_t bufferSize, int64_t offset = 0);

  // File offset of the next byte.
  int64_t Position() const { return bufferOffset_ + int64_t(begin_); }
  bool ReadByte(uint8_t& byte);
  // All n bytes, or false (what was read is consumed).
  bool Read(void* dst, size_t n);
  // Moves n bytes forward; false, without moving, when that would pass the end of the file.
  bool Skip(int64_t n);
  // The next n bytes in one piece, read in as needed but not consumed; null when they do not fit
  // the buffer or cannot be read (a Read of them then says why).
  const uint8_t* Peek(size_t n) {
    if (end_ - begin_ >= n) return buffer_.data() + begin_;
    return n <= capacity_ ? peekFilling(n) : nullptr;
  }
  // Consumes n bytes that Peek has shown.
  void Advance(size_t n) { begin_ += n; }
  // Why the last call failed: "unexpected end of file" or the read error's text.
  const std::string& Error() const { return error_; }
  // Whether the last failure was the end of the file rather than a read error.
  bool AtEnd() const { return atEnd_; }

 private:
  bool fill();
  bool endOfFile();
  const uint8_t* peekFilling(size_t n);

  platform::FileReader& file_;
  // Taken from the system and given back with the reader: the buffers of many readers, a
  // megabyte each, are not kept by the allocator for the rest of the run.
  platform::LargeArray<uint8_t> buffer_;
  size_t capacity_;
  size_t begin_ = 0;
  size_t end_ = 0;
  int64_t bufferOffset_;  // file offset of buffer_[0]
  std::string error_;
  bool atEnd_ = false;
};

// A read-only file held in memory.
class MemoryFile : public platform::FileReader {
 public:
  explicit MemoryFile(std::string bytes, std::string path = "memory") : FileReader(std::move(path)), bytes_(std::move(bytes)) {}
  int64_t Size() const override { return int64_t(bytes_.size()); }
  Result<size_t> ReadAt(int64_t offset, void* dst, size_t n) override;
  void AdviseSequential() override {}

 private:
  std::string bytes_;
};

}  // namespace vantry::dbformat
