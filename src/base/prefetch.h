// A hint that memory will be read soon. Which instruction gives it is a matter of the compiler and
// the processor, not of the system: the checks below name compiler features only.
#pragma once

#if defined(_MSC_VER)
#include <xmmintrin.h>
#endif

namespace vantry {

// Has the memory at pointer fetched into the caches ahead of a read that will follow soon. GCC 12 drops
// __builtin_prefetch in several of the shapes used here, hence the instruction itself on x86-64.
inline void PrefetchRead(const void* pointer) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(pointer)));
#elif defined(_MSC_VER) && defined(_M_X64)
  _mm_prefetch(static_cast<const char*>(pointer), _MM_HINT_T0);
#elif defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(pointer);
#else
  (void)pointer;
#endif
}

}  // namespace vantry
