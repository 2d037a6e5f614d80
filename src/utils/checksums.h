// MD5 checksums of stored files: of a file's content, or read from a chunk's footer. A checksum
// is 32 lower-case hexadecimal digits; the empty text means that none is known.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"
#include "utils/store_output.h"

namespace vantry {

// The footer hash for a chunk (IsChunk), the MD5 of the whole content for any other file; log
// hears of a chunk whose footer could not be read whole.
Result<std::string> GetMD5Checksum(const std::string& path, StoreLog& log);
// What GetMD5Checksum gives for a file with these bytes, from the bytes themselves: for a file that
// was read once into memory, so that its checksum and what is stored are the same bytes.
Result<std::string> GetMD5ChecksumOfBytes(const std::string& path, const char* data, size_t size);
// The MD5 of the whole content, read with direct access in 1 MiB blocks.
Result<std::string> GetMD5FileChecksum(const std::string& path);
// The hash that a completed chunk carries in its last 16 bytes, read with one direct read of the
// final 4096-byte block; the empty checksum (no error) for a chunk not yet completed. A read that
// comes up short is told to log as it happens.
Result<std::string> GetMD5ChunkChecksum(const std::string& path, StoreLog& log);

}  // namespace vantry
