// MD5 digests of whole files and of file ranges. Chunk files and PTables carry the MD5 of all
// their preceding bytes in their last 16 bytes; the index map carries one in its first line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/md5.h"
#include "base/status.h"
#include "platform/file_reader.h"

namespace vantry::dbformat {

// Block size of every hashing read: large sequential runs through the page cache.
inline constexpr size_t kHashBlockSize = 1 << 20;

// MD5 of the length bytes that start at offset. The file must hold them all; a shorter file is
// the error "read PATH: unexpected end of file". When cancel becomes true the hash stops with the
// error "cancelled".
Result<Md5Digest> HashFileRange(platform::FileReader& file, int64_t offset, int64_t length,
                                const std::atomic<bool>* cancel = nullptr);

// The stored hash at the end of a file and the MD5 of everything before it.
struct TrailingHash {
  Md5Digest stored{};
  Md5Digest computed{};
  bool Matches() const { return stored == computed; }
};

// Hashes the first (size - 16) bytes (none when the file is shorter than 16 bytes) and reads the
// 16 that follow; stored bytes that the file lacks are 0.
Result<TrailingHash> CheckTrailingHash(platform::FileReader& file, const std::atomic<bool>* cancel = nullptr);

}  // namespace vantry::dbformat
