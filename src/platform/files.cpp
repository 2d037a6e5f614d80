#include "platform/files.h"

#include <algorithm>

namespace vantry::platform {

namespace {
// Bytes moved per step: large enough for the kernel to stream, small enough for a lively
// progress display and early writeback.
constexpr uint64_t kCopyStep = 8u << 20;
}  // namespace

File::File(File&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      written_(other.written_),
      flushedTo_(other.flushedTo_),
      kernelCopy_(other.kernelCopy_) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    written_ = other.written_;
    flushedTo_ = other.flushedTo_;
    kernelCopy_ = other.kernelCopy_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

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
