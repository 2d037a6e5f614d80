#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace vantry::platform {

namespace {
// Bytes moved per step: large enough for the kernel to stream, small enough for a lively
// progress display and early writeback.
constexpr uint64_t kCopyStep = 8u << 20;
}  // namespace

Result<File> File::CreateUnique(const std::string& directory, const std::string& prefix, unsigned mode) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937_64 rng((uint64_t(device()) << 32) ^ device());
  std::string base = directory.empty() ? "." : directory;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name.push_back(kChars[rng() % (sizeof(kChars) - 1)]);
    std::string path = base + "/" + name;
    auto file = Create(path, true, mode);
    std::error_code ec;
    // Only a name already taken is worth another try.
    if (file.ok() || !std::filesystem::exists(path, ec)) return file;
  }
  return Status::Error("open " + base + "/" + prefix + "*: too many existing entries");
}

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
