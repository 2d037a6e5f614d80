// Bytes as lower-case hexadecimal digits, two a byte: checksum texts, signatures, digests in
// messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantry {

std::string HexEncode(const uint8_t* bytes, size_t size);
inline std::string HexEncode(std::string_view bytes) {
  return HexEncode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
template <size_t N>
std::string HexEncode(const std::array<uint8_t, N>& bytes) {
  return HexEncode(bytes.data(), N);
}

// The digit of a value below 16, in upper case, as percent-encoding writes it.
inline char UpperHexDigit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }
// The digit of a value below 16, in lower case, as the escapes of JSON, YAML and quoted texts write it.
inline char LowerHexDigit(unsigned value) { return "0123456789abcdef"[value & 15]; }

}  // namespace vantry
