// A first-in first-out queue with a fixed capacity between threads: Push waits while it is full,
// Pop waits while it is empty, and Close releases every waiting thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vantry {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // False when the queue was closed before there was room; the value is then dropped.
  bool Push(T value) {
    std::unique_lock<std::mutex> lock(m_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // Nothing once the queue is closed and empty.
  std::optional<T> Pop() {
    std::unique_lock<std::mutex> lock(m_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return value;
  }

  // Later pushes fail; values already queued can still be taken.
  void Close() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  // Drops the queued values at once (their memory is released) and closes the queue.
  void CloseAndDrain() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(m_);
      closed_ = true;
      dropped.swap(items_);
      notFull_.notify_all();
      notEmpty_.notify_all();
    }
  }

 private:
  const size_t capacity_;
  std::mutex m_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vantry
