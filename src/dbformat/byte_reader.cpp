#include "dbformat/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace vantry::dbformat {

namespace {
const char* const kUnexpectedEof = "unexpected end of file";
}

BufferedReader::BufferedReader(platform::FileReader& file, size_t bufferSize, int64_t offset)
    : file_(file), buffer_(std::max<size_t>(bufferSize, 16)), capacity_(std::max<size_t>(bufferSize, 16)),
      bufferOffset_(offset) {}

bool BufferedReader::endOfFile() {
  error_ = kUnexpectedEof;
  atEnd_ = true;
  return false;
}

bool BufferedReader::fill() {
  bufferOffset_ += int64_t(begin_);
  size_t kept = end_ - begin_;
  if (kept) std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
  begin_ = 0;
  end_ = kept;
  int64_t at = bufferOffset_ + int64_t(end_);
  int64_t left = file_.Size() - at;
  if (left <= 0) return endOfFile();
  size_t want = size_t(std::min<int64_t>(left, int64_t(capacity_ - end_)));
  auto got = file_.ReadAt(at, buffer_.data() + end_, want);
  if (!got.ok()) {
    error_ = got.message();
    atEnd_ = false;
    return false;
  }
  if (*got == 0) return endOfFile();
  end_ += *got;
  return true;
}

const uint8_t* BufferedReader::peekFilling(size_t n) {
  while (end_ - begin_ < n)
    if (!fill()) return nullptr;
  return buffer_.data() + begin_;
}

bool BufferedReader::ReadByte(uint8_t& byte) {
  if (begin_ == end_ && !fill()) return false;
  byte = buffer_[begin_++];
  return true;
}

bool BufferedReader::Read(void* dst, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  while (count > 0) {
    if (begin_ == end_ && !fill()) return false;
    size_t take = std::min(count, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, take);
    begin_ += take;
    out += take;
    count -= take;
  }
  return true;
}

bool BufferedReader::Skip(int64_t count) {
  if (count < 0) {
    error_ = "negative skip";
    return false;
  }
  if (Position() + count > file_.Size()) return endOfFile();
  int64_t buffered = int64_t(end_ - begin_);
  if (count <= buffered) {
    begin_ += size_t(count);
    return true;
  }
  bufferOffset_ = Position() + count;
  begin_ = end_ = 0;
  return true;
}

Result<size_t> MemoryFile::ReadAt(int64_t offset, void* dst, size_t n) {
  if (offset < 0 || offset >= Size()) return size_t(0);
  size_t take = std::min(n, bytes_.size() - size_t(offset));
  std::memcpy(dst, bytes_.data() + offset, take);
  return take;
}

}  // namespace vantry::dbformat
