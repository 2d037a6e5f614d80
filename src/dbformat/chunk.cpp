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
  int64_t number = 0;
  for (size_t i = 6; i < 12 && i < name.size() && isDigit(name[i]); ++i) number = number * 10 + (name[i] - '0');
  return number;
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
  uint8_t bytes[14] = {};
  auto got = file.ReadAt(0, bytes, sizeof bytes);
  size_t count = got.ok() ? *got : 0;
  ChunkHeader header;
  if (count >= 10) header.startNumber = LoadU32(bytes + 6);
  if (count >= 14) header.endNumber = LoadU32(bytes + 10);
  return header;
}

bool ChunkFooter::HasInitialChecksum() const {
  return std::all_of(hash.begin(), hash.end(), [](uint8_t b) { return b == 0; });
}

ChunkFooter ParseChunkFooter(const uint8_t* footer) {
  ChunkFooter parsed;
  parsed.flags = footer[0];
  parsed.dataSize = LoadU32(footer + 1);
  std::copy(footer + 112, footer + 128, parsed.hash.begin());
  return parsed;
}

Result<ChunkFooter> ReadChunkFooter(platform::FileReader& file) {
  int64_t size = file.Size();
  if (size < kChunkFooterSize)
    return Status::Error(Format("the file is shorter than a chunk footer (%lld bytes)", static_cast<long long>(size)));
  uint8_t bytes2[kChunkFooterSize];
  auto got = file.ReadAt(size - kChunkFooterSize, bytes2, sizeof bytes2);
  if (!got.ok()) return got.status();
  if (*got != sizeof bytes2) return Status::Error("read " + file.Path() + ": unexpected end of file");
  return ParseChunkFooter(bytes2);
}

}  // namespace vantry::dbformat
