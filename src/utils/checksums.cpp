#include "utils/checksums.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "dbformat/hash.h"
#include "platform/direct_io.h"
#include "utils/block_reader.h"
#include "utils/directories.h"
#include "utils/paths.h"

namespace vantry {

namespace {

constexpr size_t kHashSize = 16;

}  // namespace

Result<std::string> GetMD5Checksum(const std::string& p, StoreLog& log) {
  return IsChunk(p) ? GetMD5ChunkChecksum(p, log) : GetMD5FileChecksum(p);
}

Result<std::string> GetMD5ChecksumOfBytes(const std::string& path, const char* data, size_t size) {
  if (!IsChunk(path)) return HexEncode(Md5Of(std::string_view(data, size)));
  if (size < kHashSize)
    return Status::Error(Format("chunk %s is too short to hold a checksum: %zu bytes", path.c_str(), size));
  if (AllZero(data + size - kHashSize, kHashSize)) return std::string();
  Md5Digest hash;
  memcpy(hash.data(), data + size - kHashSize, kHashSize);
  return HexEncode(hash);
}

Result<std::string> GetMD5FileChecksum(const std::string& path) {
  auto file = platform::DirectFile::OpenRead(path);
  if (!file.ok()) return Status::Error("failed to open file: " + file.message(), file.status().kind());
  Md5 md5;
  {
    BlockReader reader(*file, UINT64_MAX);
    for (;;) {
      BlockReader::Block block = reader.Next();
      if (!block.status.ok()) return Status::Error("failed to calculate file checksum: " + block.status.message());
      md5.Update(block.data, block.size);
      if (block.last) break;
    }
  }
  (void)file->Close();
  return HexEncode(md5.Final());
}

Result<std::string> GetMD5ChunkChecksum(const std::string& path, StoreLog& log) {
  auto measured = FileSize(path);
  if (!measured.ok())
    return Status::Error(Format("failed to get stats of chunk: %s, %s", path.c_str(), measured.message().c_str()),
                         measured.status().kind());
  const uint64_t size = *measured;
  auto file = platform::DirectFile::OpenRead(path);
  if (!file.ok()) return Status::Error(Format("failed to open chunk: %s, %s", path.c_str(), file.message().c_str()));
  if (size < kHashSize)
    return Status::Error(Format("chunk %s is too short to hold a checksum: %llu bytes", path.c_str(),
                                static_cast<unsigned long long>(size)));
  const uint64_t block = platform::kDirectAlignment;
  uint64_t start = size / block * block;
  uint64_t rest = size - start;
  if (rest == 0) {
    start = size - block;
    rest = block;
  }
  uint64_t position = start > 0 ? start : 0;
  platform::AlignedBuffer buffer(block);
  auto got = file->ReadFull(buffer.data(), block, position);
  size_t count = got.ok() ? *got : 0;
  if (!got.ok() || count < rest) {
    std::string reason = !got.ok() ? got.message() : (count == 0 ? "EOF" : "unexpected EOF");
    log.Print(Format("failed to read checksum from chunk: %llu / %zu : %s\n", static_cast<unsigned long long>(position),
                     count, reason.c_str()));
  }
  // Bytes the file gained after its size was taken are not part of the chunk we measured.
  size_t end = std::min<size_t>(count, size_t(rest));
  if (end < kHashSize)
    return Status::Error(Format("failed to read checksum from chunk: %s: only %zu bytes read", path.c_str(), end));
  (void)file->Close();
  // The footer ends the bytes read; a file shorter than a footer leaves its start zero.
  uint8_t footerBytes[dbformat::kChunkFooterSize] = {};
  size_t footerLength = std::min<size_t>(end, dbformat::kChunkFooterSize);
  memcpy(footerBytes + dbformat::kChunkFooterSize - footerLength, buffer.data() + end - footerLength, footerLength);
  dbformat::ChunkFooter footer = dbformat::ParseChunkFooter(footerBytes);
  if (footer.HasInitialChecksum()) return std::string();
  return HexEncode(footer.hash);
}

}  // namespace vantry
