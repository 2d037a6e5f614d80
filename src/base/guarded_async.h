// Work run on a thread of its own whose waiting never throws: whatever the work throws becomes
// the fallback's value, so that a destructor that waits for it cannot end the process.
#pragma once

#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

namespace vantry {

// fallback(reason) gives the value for work that threw, reason being what it said. Where no
// thread can be had, the work runs when it is waited for.
template <typename Work, typename Fallback, typename T = std::invoke_result_t<Work>>
std::future<T> StartGuarded(Work work, Fallback fallback) {
  auto guarded = [work = std::move(work), fallback = std::move(fallback)]() mutable -> T {
    try {
      return work();
    } catch (const std::exception& error) {
      return fallback(std::string(error.what()));
    } catch (...) {
      return fallback(std::string("unknown failure"));
    }
  };
  try {
    return std::async(std::launch::async, guarded);
  } catch (...) {
    return std::async(std::launch::deferred, std::move(guarded));
  }
}

}  // namespace vantry
