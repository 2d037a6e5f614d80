#include "admin/scan/name_table.h"

#include <random>

namespace vantry {

namespace {

constexpr uint64_t kMul1 = 0x87c37b91114253d5ull;
constexpr uint64_t kMul2 = 0x4cf5ad432745937full;

inline uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

inline uint64_t finalMix(uint64_t high) {
  high ^= high >> 33;
  high *= 0xff51afd7ed558ccdull;
  high ^= high >> 33;
  high *= 0xc4ceb9fe1a85ec53ull;
  high ^= high >> 33;
  return high;
}

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t processSeed() {
  std::random_device device;
  return (uint64_t(device()) << 32) ^ uint64_t(device());
}

}  // namespace

uint64_t HashName(std::string_view name) {
  static const uint64_t seed = processSeed();
  const auto* position = reinterpret_cast<const unsigned char*>(name.data());
  size_t count = name.size();
  uint64_t high = seed ^ (uint64_t(count) * kMul2);
  size_t index = 0;
  for (; index + 8 <= count; index += 8) {
    uint64_t w = load64(position + index) * kMul1;
    high ^= rotl(w, 31) * kMul2;
    high = rotl(high, 27) * 5 + 0x52dce729;
  }
  if (index < count) {
    uint64_t width = 0;
    std::memcpy(&width, position + index, count - index);
    width *= kMul1;
    high ^= rotl(width, 31) * kMul2;
  }
  return finalMix(high ^ uint64_t(count));
}

}  // namespace vantry
