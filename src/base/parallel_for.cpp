#include "base/parallel_for.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace vantry {

void ParallelFor(size_t threads, size_t count, const std::function<void(size_t begin, size_t end, size_t part)>& work) {
  threads = std::max<size_t>(1, std::min(threads, count));
  if (threads == 1) {
    work(0, count, 0);
    return;
  }
  std::vector<std::jthread> workers;
  for (size_t part = 1; part < threads; ++part)
    workers.emplace_back([&, part] { work(count * part / threads, count * (part + 1) / threads, part); });
  work(0, count / threads, 0);
}

}  // namespace vantry
