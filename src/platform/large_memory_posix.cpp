#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/large_memory.h"

namespace vantry::platform {

namespace {

size_t mappedSize(size_t size) {
  size_t page = size >= kLargePageSize ? kLargePageSize : 4096;
  return (size + page - 1) / page * page;
}

}  // namespace

void* AllocateLarge(size_t size) {
  size_t length = mappedSize(size == 0 ? 1 : size);
  if (length < kLargePageSize) {
    void* pointer = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pointer == MAP_FAILED) throw std::bad_alloc();
    return pointer;
  }
  // Map one large page more than needed and cut the ends off, which leaves the block aligned.
  size_t over = length + kLargePageSize;
  void* pointer2 = ::mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pointer2 == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(pointer2);
  uintptr_t aligned = (start + kLargePageSize - 1) & ~(uintptr_t(kLargePageSize) - 1);
  if (aligned > start) ::munmap(pointer2, aligned - start);
  uintptr_t end = start + over;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
#ifdef MADV_HUGEPAGE
  // Only the large pages the block fills: one that held the block's end would be taken whole, and
  // a table of many blocks would hold a large page's worth of nothing for each.
  if (size_t whole = size / kLargePageSize * kLargePageSize; whole > 0)
    (void)::madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* block, size_t size) {
  if (block) ::munmap(block, mappedSize(size == 0 ? 1 : size));
}

void ReleaseTail(void* block, size_t size, size_t used) {
  if (!block) return;
  constexpr size_t kPage = 4096;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + used + kPage - 1) & ~uintptr_t(kPage - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(block) + mappedSize(size == 0 ? 1 : size);
  if (start < end) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace vantry::platform
