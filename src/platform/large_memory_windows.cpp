#include <windows.h>

#include <new>

#include "platform/large_memory.h"

namespace vantry::platform {

// Large pages need a privilege that an operator's account rarely holds: ordinary committed
// pages, zero-filled by the system.
void* AllocateLarge(size_t size) {
  void* p = VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return p;
}

void FreeLarge(void* block, size_t) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

// Decommitted pages could not be touched again: the block is kept whole.
void ReleaseTail(void*, size_t, size_t) {}

}  // namespace vantry::platform
