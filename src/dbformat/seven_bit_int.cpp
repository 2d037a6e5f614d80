#include "dbformat/seven_bit_int.h"

namespace vantry::dbformat {

Result<SevenBitInt> Read7BitEncodedInt(BufferedReader& reader) {
  SevenBitInt result;
  int shift = 0;
  for (;;) {
    if (shift == 35) return Status::Error(kSevenBitFormatError);
    uint8_t b = 0;
    if (!reader.ReadByte(b)) return Status::Error(kSevenBitReadError);
    ++result.count;
    result.value |= int64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return result;
    shift += 7;
  }
}

}  // namespace vantry::dbformat
