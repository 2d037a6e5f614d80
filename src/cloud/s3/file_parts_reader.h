// Cuts a file into the parts of a multipart upload and feeds them to a queue, each part in a
// buffer of its own so that several can be in flight at once.
#pragma once

#include <cstdint>
#include <functional>

#include "base/status.h"
#include "platform/direct_io.h"
#include "base/bounded_queue.h"

namespace vantry {

struct part {
  int64_t nr = 0;               // counted from 1 in file order
  platform::AlignedBuffer buff; // as long as the part size
  size_t size = 0;              // bytes of buff that belong to the part
};

// What the reader reads: a file opened for direct reading (DirectPartSource), or a stand-in.
class PartSource {
 public:
  virtual ~PartSource() = default;
  virtual Result<uint64_t> Size() = 0;
  // As DirectFile::ReadFull: size and offset multiples of 4096, fewer bytes only at the end.
  virtual Result<size_t> ReadFull(char* buffer, size_t size, uint64_t offset) = 0;
};

class DirectPartSource : public PartSource {
 public:
  explicit DirectPartSource(platform::DirectFile& file) : file_(file) {}
  Result<uint64_t> Size() override { return file_.Size(); }
  Result<size_t> ReadFull(char* buffer, size_t size, uint64_t offset) override {
    return file_.ReadFull(buffer, size, offset);
  }

 private:
  platform::DirectFile& file_;
};

class FilePartsReader {
 public:
  // The part size for a file: minPartSize, or above maxParts * minPartSize bytes the smallest
  // multiple of 4096 that keeps the count of parts within maxParts.
  static int64_t PartSize(int64_t fileSize, int64_t minPartSize, int64_t maxParts);

  // Runs on a thread of its own; closes the queue on every way out. A push refused because the
  // queue was closed by the consumers ends the reading without an error. A file that ends before
  // the size it had at the start is an error.
  void Read(PartSource& file, BoundedQueue<part>& queue);
  // The same, each part handed to push in file order on the calling thread; a push that returns
  // false ends the reading without an error.
  void Read(PartSource& file, const std::function<bool(part next)>& push);
  // Read once the reader has finished.
  const Status& Error() const { return err_; }

  int64_t minPartSize = 5242880;
  int64_t maxParts = 10000;
  // Told the bytes of each part once it is read, in file order, on the reader's thread; may be
  // empty.
  std::function<void(const char* data, size_t size)> partRead;
  // Gives the buffer of each new part; by default a fresh one.
  std::function<platform::AlignedBuffer(size_t size)> newBuffer = [](size_t size) {
    return platform::AlignedBuffer(size);
  };

 private:
  Status err_;
};

}  // namespace vantry
