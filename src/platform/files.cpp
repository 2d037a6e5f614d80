#include "platform/files.h"

#include <algorithm>

namespace vantry::platform {

namespace {
// Bytes moved per step: large enough for the kernel to stream, small enough for a lively
// progress display and early writeback.
constexpr uint64_t kCopyStep = 8u << 20;
}  // namespace

Status CopyContent(File& source, File& target, uint64_t size, const std::function<void(uint64_t)>& progress) {
  uint64_t offset = 0;
  while (offset < size) {
    auto extent = source.DataExtent(offset, size);
    if (!extent.ok()) return extent.status();
    if (progress && extent->start > offset) progress(extent->start - offset);
    offset = extent->start;
    while (offset < extent->end) {
      auto n = target.CopyRangeFrom(source, offset, size_t(std::min(kCopyStep, extent->end - offset)));
      if (!n.ok()) return n.status();
      if (*n == 0) return target.Truncate(offset);
      offset += *n;
      if (progress) progress(*n);
      target.StartWriteback();
    }
  }
  return target.Truncate(size);
}

}  // namespace vantry::platform
