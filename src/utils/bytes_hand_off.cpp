#include "utils/bytes_hand_off.h"

#include <algorithm>

namespace vantry {

BytesHandOff::BytesHandOff(std::function<bool(const char*, size_t)> consume, size_t pieceSize, size_t queued)
    : consume_(std::move(consume)), pieceSize_(pieceSize < 1 ? 1 : pieceSize), queued_(queued < 1 ? 1 : queued) {
  pending_.reserve(pieceSize_);
  thread_ = std::jthread([this] { drain(); });
}

BytesHandOff::~BytesHandOff() { (void)Finish(); }

bool BytesHandOff::Add(const char* data, size_t size) {
  while (size > 0) {
    const size_t n = std::min(size, pieceSize_ - pending_.size());
    pending_.append(data, n);
    data += n;
    size -= n;
    if (pending_.size() == pieceSize_ && !handPending()) return false;
  }
  return true;
}

bool BytesHandOff::handPending() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < queued_ || refused_; });
  if (refused_) return false;
  if (!pending_.empty()) queue_.push_back(std::move(pending_));
  pending_ = std::string();
  pending_.reserve(pieceSize_);
  changed_.notify_all();
  return true;
}

bool BytesHandOff::Finish() {
  if (!thread_.joinable()) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !refused_;
  }
  (void)handPending();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  thread_.join();
  pending_ = std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  return !refused_;
}

void BytesHandOff::drain() {
  while (true) {
    std::string piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      piece = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      if (refused_) continue;
    }
    if (!consume_(piece.data(), piece.size())) {
      std::lock_guard<std::mutex> lock(mutex_);
      refused_ = true;
      changed_.notify_all();
    }
  }
}

}  // namespace vantry
