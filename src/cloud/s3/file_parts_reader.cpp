#include "cloud/s3/file_parts_reader.h"

#include <cmath>

#include "base/strings.h"

namespace vantry {

int64_t FilePartsReader::PartSize(int64_t fileSize, int64_t minPartSize, int64_t maxParts) {
  int64_t position = minPartSize;
  if (maxParts * position < fileSize) {
    double perPart = double(fileSize) / double(maxParts) / double(platform::kDirectAlignment);
    position = int64_t(std::ceil(perPart)) * int64_t(platform::kDirectAlignment);
  }
  return position;
}

void FilePartsReader::Read(PartSource& file, BoundedQueue<part>& queue) {
  struct CloseOnExit {
    BoundedQueue<part>& q;
    ~CloseOnExit() { q.Close(); }
  } closer{queue};
  Read(file, [&queue](part next) { return queue.Push(std::move(next)); });
}

void FilePartsReader::Read(PartSource& file, const std::function<bool(part next)>& push) {
  err_ = Status::Ok();
  auto size = file.Size();
  if (!size.ok()) {
    err_ = Status::Error("failed to read from large file, " + size.message());
    return;
  }
  const int64_t total = int64_t(*size);
  const int64_t partSize = PartSize(total, minPartSize, maxParts);
  int64_t nr = 0;
  int64_t done = 0;
  while (true) {
    part next{0, newBuffer(size_t(partSize)), 0};
    int64_t want = std::min(partSize, total - done);
    // Direct reads move whole blocks; bytes past the size measured at the start are not sent.
    int64_t blocks = (want + int64_t(platform::kDirectAlignment) - 1) / int64_t(platform::kDirectAlignment);
    size_t ask = size_t(std::min<int64_t>(partSize, blocks * int64_t(platform::kDirectAlignment)));
    auto got = file.ReadFull(next.buff.data(), ask, uint64_t(done));
    if (!got.ok()) {
      err_ = Status::Error("failed to read from large file, " + got.message());
      return;
    }
    size_t count = size_t(std::min<int64_t>(int64_t(*got), want));
    if (count == 0) {
      err_ = Status::Error("failed to read from large file, EOF");
      return;
    }
    // A file that shrank while it was read is not stored short as if it were whole: the upload
    // fails and is aborted.
    if (int64_t(count) < want) {
      err_ = Status::Error(Format("failed to read from large file, unexpected EOF: the file ended after %lld of the "
                                 "%lld bytes it had when the upload began",
                                 (long long)(done + int64_t(count)), (long long)total));
      return;
    }
    ++nr;
    next.nr = nr;
    next.size = count;
    if (partRead) partRead(next.buff.data(), count);
    done += int64_t(count);
    if (!push(std::move(next))) return;
    if (done == total) return;
  }
}

}  // namespace vantry
