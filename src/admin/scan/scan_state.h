// The state of a broken-linkTo scan and its resume file. The file is a versioned binary encoding
// closed by an MD5 of everything before it, so that a torn or damaged file is refused rather than
// misread; names are stored as raw bytes with their lengths and round-trip exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "admin/scan/name_table.h"

namespace vantry {

// What the scan knows of one stream: its entries in the four maps of the scan, kept together so
// that a record costs one lookup. Every stream seen has a smallest event number. Packed, so that
// with its name it fills an entry of 76 bytes: a database may hold tens of millions of streams.
struct __attribute__((packed)) StreamScan {
  int64_t smallestEventNumber = 0;
  int64_t safeTruncatePos = 0;  // with hasBrokenLinks
  int64_t savedSpace = 0;       // with hasBrokenLinks
  bool cannotTruncate = false;  // an event that is not a broken linkTo has been seen
  bool hasBrokenLinks = false;  // the stream is in the safe-position and saved-space results
};

// Which database a scan belongs to: its resolved path, and the name and the header bytes of its
// first chunk, which tell another database put at the same path (the header carries the chunk's
// identity). A database without chunk files has empty ones.
struct ScanOrigin {
  std::string DatabasePath;
  std::string FirstChunkName;
  std::string FirstChunkHeader;

  bool operator==(const ScanOrigin&) const = default;
};

struct scanState {
  ScanOrigin Origin;
  std::string ChunkName;  // the chunk being read or last read
  NameTable<StreamScan> Streams;
};

inline constexpr uint32_t kScanStateVersion = 2;

std::string EncodeScanState(const scanState& state);
// The same encoding handed to sink in pieces of about a megabyte, for states of millions of
// streams; stops at the first error of the sink.
Status EncodeScanState(const scanState& state, const std::function<Status(std::string_view)>& sink);
// Fails on anything that is not exactly what EncodeScanState writes: a wrong magic, version or
// checksum, a length that runs past the end, a repeated stream, unknown flags, trailing bytes.
Result<scanState> DecodeScanState(std::string_view bytes);
// The same read in pieces: read(offset, dst, n) copies n bytes of the file from offset (false on
// a failure), size is the file's length.
Result<scanState> DecodeScanState(const std::function<bool(uint64_t offset, char* dst, size_t n)>& read,
                                  uint64_t size);

}  // namespace vantry
