// The 7-bit encoded integers that prefix stream names and event types: groups of 7 bits, least
// significant first, bit 7 set when another byte follows, at most five bytes.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "dbformat/byte_reader.h"

namespace vantry::dbformat {

inline constexpr const char* kSevenBitReadError = "Could not read byte from buffered reader";
inline constexpr const char* kSevenBitFormatError = "Bad 7-bit integer format";

struct SevenBitInt {
  int64_t value = 0;  // below 2^35
  int count = 0;      // bytes consumed, 1 to 5
};

// Never a partial value: an error carries no numbers, and the bytes read so far stay consumed.
Result<SevenBitInt> Read7BitEncodedInt(BufferedReader& reader);

}  // namespace vantry::dbformat
