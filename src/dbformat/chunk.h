// Chunk files: their names, the 128-byte header and footer, and logical positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dbformat/hash.h"
#include "platform/file_reader.h"

namespace vantry::dbformat {

// One chunk's share of the logical address space, and the largest record length accepted.
inline constexpr int64_t kChunkSize = 268435456;
inline constexpr int64_t kChunkHeaderSize = 128;
inline constexpr int64_t kChunkFooterSize = 128;

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadU64(const uint8_t* p) { return uint64_t(LoadU32(p)) | uint64_t(LoadU32(p + 4)) << 32; }

// "chunk-" six digits "." six digits, nothing more.
bool IsChunkFileName(std::string_view name);
// The start number in a chunk file name (its first six digits).
int64_t ChunkNumberFromName(std::string_view name);
// The name of a chunk as first written: "chunk-%06d.000000".
std::string ChunkFileName(int64_t number);

// The names of the chunk files of a directory (entries that are not directories and whose names
// match), in ascending byte order. The error text is "open DIR: reason".
Result<std::vector<std::string>> ListChunkFiles(const std::string& dir);

struct ChunkHeader {
  uint32_t startNumber = 0;
  uint32_t endNumber = 0;
};

// A number the file is too short to hold reads as 0; read errors likewise.
ChunkHeader ReadChunkHeader(platform::FileReader& file);

struct ChunkFooter {
  uint8_t flags = 0;
  uint32_t dataSize = 0;
  Md5Digest hash{};
  bool Completed() const { return (flags & 1) != 0; }
  // Sixteen zero bytes: the chunk has not been completed and carries no hash.
  bool HasInitialChecksum() const;
};

ChunkFooter ParseChunkFooter(const uint8_t* footer);
// The last 128 bytes of the file. Fails when the file is shorter than that.
Result<ChunkFooter> ReadChunkFooter(platform::FileReader& file);

// A logical position split into its chunk number and data-area offset; arithmetic truncates
// toward zero, so a negative position gives a non-positive offset.
struct LogPosition {
  int64_t chunk = 0;
  int64_t offset = 0;
  int64_t FileOffset() const { return kChunkHeaderSize + offset; }
};

inline LogPosition SplitPosition(int64_t position) { return {position / kChunkSize, position % kChunkSize}; }

}  // namespace vantry::dbformat
