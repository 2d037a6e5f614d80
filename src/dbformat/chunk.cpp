#include "dbformat/chunk.h"

#include <algorithm>

#include "base/strings.h"
#include "base/slash_path.h"
#include "platform/files.h"

namespace vantry::dbformat {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool IsChunkFileName(std::string_view name) {
  if (name.size() != 19 || name.substr(0, 6) != "chunk-" || name[12] != '.') return false;
  for (size_t i = 6; i < 19; ++i)
    if (i != 12 && !isDigit(name[i])) return false;
  return true;
}

int64_t ChunkNumberFromName(std::string_view name) {
  int64_t n = 0;
  for (size_t i = 6; i < 12 && i < name.size() && isDigit(name[i]); ++i) n = n * 10 + (name[i] - '0');
  return n;
}

std::string ChunkFileName(int64_t number) { return Format("chunk-%06lld.000000", static_cast<long long>(number)); }

Result<std::vector<std::string>> ListChunkFiles(const std::string& dir) {
  auto entries = platform::ListDirectory(dir);
  if (!entries.ok()) return entries.status();
  std::vector<std::string> names;
  for (auto& entry : *entries) {
    if (!IsChunkFileName(entry.name) || entry.kind == platform::EntryKind::Directory) continue;
    // A link counts as what it leads to.
    if (entry.kind == platform::EntryKind::Link) {
      auto target = platform::StatEntry(path::join(dir, entry.name));
      if (target.ok() && target->kind == platform::EntryKind::Directory) continue;
    }
    names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

ChunkHeader ReadChunkHeader(platform::FileReader& file) {
  uint8_t b[14] = {};
  auto got = file.ReadAt(0, b, sizeof b);
  size_t n = got.ok() ? *got : 0;
  ChunkHeader h;
  if (n >= 10) h.startNumber = LoadU32(b + 6);
  if (n >= 14) h.endNumber = LoadU32(b + 10);
  return h;
}

bool ChunkFooter::HasInitialChecksum() const {
  return std::all_of(hash.begin(), hash.end(), [](uint8_t b) { return b == 0; });
}

ChunkFooter ParseChunkFooter(const uint8_t* footer) {
  ChunkFooter f;
  f.flags = footer[0];
  f.dataSize = LoadU32(footer + 1);
  std::copy(footer + 112, footer + 128, f.hash.begin());
  return f;
}

Result<ChunkFooter> ReadChunkFooter(platform::FileReader& file) {
  int64_t size = file.Size();
  if (size < kChunkFooterSize)
    return Status::Error(Format("the file is shorter than a chunk footer (%lld bytes)", static_cast<long long>(size)));
  uint8_t b[kChunkFooterSize];
  auto got = file.ReadAt(size - kChunkFooterSize, b, sizeof b);
  if (!got.ok()) return got.status();
  if (*got != sizeof b) return Status::Error("read " + file.Path() + ": unexpected end of file");
  return ParseChunkFooter(b);
}

}  // namespace vantry::dbformat
