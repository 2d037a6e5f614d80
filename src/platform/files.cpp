#include "platform/files.h"

#include <algorithm>
#include <random>
#include <vector>

#include "base/strings.h"
#include "platform/paths.h"

namespace vantry::platform {

namespace {
// Bytes moved per step: large enough for the kernel to stream, small enough for a lively
// progress display.
constexpr uint64_t kCopyStep = 8u << 20;

// A source with fewer bytes than the copy set out to take has changed under it: a copy cut
// short would be stored as if complete.
Status endedEarly(File& source, uint64_t reached, uint64_t size) {
  auto now = source.Size();
  uint64_t got = now.ok() ? std::min(*now, size) : reached;
  return Status::Error(Format("read %s: unexpected end of file after %llu of %llu bytes", source.Path().c_str(),
                              static_cast<unsigned long long>(got), static_cast<unsigned long long>(size)));
}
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
    // Only a name already taken is worth another try.
    if (file.ok()) return file;
    auto taken = StatEntry(path, false);
    if (!taken.ok() || taken->kind == EntryKind::Missing) return file;
  }
  return Status::Error("open " + base + "/" + prefix + "*: too many existing entries");
}

File::File(File&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      copyWay_(other.copyWay_) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    copyWay_ = other.copyWay_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

Status CopyContent(File& source, File& target, uint64_t size, const std::function<void(uint64_t)>& progress) {
  // A hole counts as done once the target reaches past it, so that every byte reported can be
  // read back from the target.
  uint64_t holes = 0;
  auto report = [&](uint64_t n) {
    if (progress) progress(holes + n);
    holes = 0;
  };
  uint64_t offset = 0;
  while (offset < size) {
    auto extent = source.DataExtent(offset, size);
    if (!extent.ok()) return extent.status();
    holes += extent->start - offset;
    offset = extent->start;
    while (offset < extent->end) {
      auto got = target.CopyRangeFrom(source, offset, size_t(std::min(kCopyStep, extent->end - offset)));
      if (!got.ok()) return got.status();
      if (*got == 0) return endedEarly(source, offset, size);
      offset += *got;
      report(*got);
    }
  }
  // Holes are not read, so a source that lost its end (where the system reports no more data)
  // shows only in its size.
  auto now = source.Size();
  if (!now.ok()) return now.status();
  if (*now < size) return endedEarly(source, offset, size);
  Status cut = target.Truncate(size);
  if (cut.ok() && holes > 0) report(0);
  return cut;
}

namespace {
std::vector<std::string_view> pathElements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == PathSeparator()) {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}
}  // namespace

bool PathWithin(const std::string& inner, const std::string& outer) {
  // Both are resolved, so a leading separator (a root, or a Windows share) appears in both.
  const bool innerRooted = !inner.empty() && (inner[0] == '/' || inner[0] == PathSeparator());
  const bool outerRooted = !outer.empty() && (outer[0] == '/' || outer[0] == PathSeparator());
  if (innerRooted != outerRooted) return false;
  const auto in = pathElements(inner), out = pathElements(outer);
  if (out.size() > in.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!SamePathElement(in[i], out[i])) return false;
  }
  return true;
}

}  // namespace vantry::platform
