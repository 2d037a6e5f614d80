#include "dbformat/hash.h"

#include <algorithm>
#include <memory>

namespace vantry::dbformat {

Result<Md5Digest> HashFileRange(platform::FileReader& file, int64_t offset, int64_t length,
                                const std::atomic<bool>* cancel) {
  Md5 md5;
  if (length <= 0) return md5.Final();
  size_t block = size_t(std::min<int64_t>(length, int64_t(kHashBlockSize)));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[block]);
  int64_t at = offset;
  int64_t left = length;
  while (left > 0) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return Status::Error("cancelled");
    size_t want = size_t(std::min<int64_t>(left, int64_t(block)));
    auto got = file.ReadAt(at, buf.get(), want);
    if (!got.ok()) return got.status();
    if (*got == 0) return Status::Error("read " + file.Path() + ": unexpected end of file");
    md5.Update(buf.get(), *got);
    at += int64_t(*got);
    left -= int64_t(*got);
  }
  return md5.Final();
}

Result<TrailingHash> CheckTrailingHash(platform::FileReader& file, const std::atomic<bool>* cancel) {
  int64_t hashed = std::max<int64_t>(file.Size() - 16, 0);
  auto computed = HashFileRange(file, 0, hashed, cancel);
  if (!computed.ok()) return computed.status();
  TrailingHash trailing;
  trailing.computed = *computed;
  auto got = file.ReadAt(hashed, trailing.stored.data(), trailing.stored.size());
  if (!got.ok()) return got.status();
  return trailing;
}

}  // namespace vantry::dbformat
