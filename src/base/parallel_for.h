// Work split over a few threads for the length of one call.
#pragma once

#include <cstddef>
#include <functional>

namespace vantry {

// Runs work(begin, end, part) on `threads` threads over consecutive parts of [0, n), and returns
// when all are done. With one thread (or little work) it runs on the caller's.
void ParallelFor(size_t threads, size_t n, const std::function<void(size_t begin, size_t end, size_t part)>& work);

}  // namespace vantry
