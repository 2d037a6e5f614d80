// Large blocks: the pages past what a block holds are given back without touching what it holds.
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantry::platform {
namespace {

TEST(LargeMemory, ReleasingTheTailKeepsWhatTheBlockHolds) {
  // Large pages on both sides of the cut, and a cut inside a page.
  const size_t size = 5 * kLargePageSize + 12345;
  const size_t used = 2 * kLargePageSize + 4096 * 3 + 100;
  auto* block = static_cast<unsigned char*>(AllocateLarge(size));
  std::memset(block, 0xAB, size);
  ReleaseTail(block, size, used);
  size_t kept = 0;
  while (kept < size && block[kept] == 0xAB) ++kept;
  // Every byte held stays, up to the end of its page.
  EXPECT_GE(kept, used);
#ifdef _WIN32
  EXPECT_EQ(kept, size);  // kept whole
#else
  EXPECT_LE(kept, (used + 4095) / 4096 * 4096);
  for (size_t at = (used + 4095) / 4096 * 4096; at < size; at += 4096) ASSERT_EQ(block[at], 0) << at;
#endif
  FreeLarge(block, size);
}

}  // namespace
}  // namespace vantry::platform
