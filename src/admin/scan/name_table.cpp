#include "admin/scan/name_table.h"

#include <random>

namespace vantry {

namespace {

constexpr uint64_t kMul1 = 0x87c37b91114253d5ull;
constexpr uint64_t kMul2 = 0x4cf5ad432745937full;

inline uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

inline uint64_t finalMix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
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
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t n = name.size();
  uint64_t h = seed ^ (uint64_t(n) * kMul2);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = load64(p + i) * kMul1;
    h ^= rotl(w, 31) * kMul2;
    h = rotl(h, 27) * 5 + 0x52dce729;
  }
  if (i < n) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    w *= kMul1;
    h ^= rotl(w, 31) * kMul2;
  }
  return finalMix(h ^ uint64_t(n));
}

}  // namespace vantry
