// Direct-access reading of a whole file in 1 MiB blocks, for the checksums and the private copy
// of the last chunk.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/status.h"
#include "platform/direct_io.h"

namespace vantry {

inline constexpr size_t kReadBlockSize = 1u << 20;

// Reads a direct-access file block by block on a thread of its own, so that the disk works
// while the caller hashes or writes the previous block. Blocks are handed over in file order.
class BlockReader {
 public:
  // Reads at most limit bytes (all of the file when limit is UINT64_MAX).
  BlockReader(platform::DirectFile& file, uint64_t limit) : file_(file), limit_(limit) {
    for (auto& slot : slots_) slot.buffer = std::make_unique<platform::AlignedBuffer>(kReadBlockSize);
    thread_ = std::jthread([this] { run(); });
  }
  ~BlockReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
  }

  struct Block {
    const char* data = nullptr;
    size_t size = 0;      // bytes read
    size_t wanted = 0;    // bytes asked for; fewer read means the file ended
    Status status;
    bool last = false;
  };

  // The next block; after a block with last set or an error, Next must not be called again.
  Block Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (consumed_ > 0) {
      // The previous block may be refilled now.
      slots_[(consumed_ - 1) % kSlots].full = false;
      cv_.notify_all();
    }
    Slot& slot = slots_[consumed_ % kSlots];
    cv_.wait(lock, [&] { return slot.full; });
    ++consumed_;
    return Block{slot.buffer->data(), slot.size, slot.wanted, slot.status, slot.last};
  }

 private:
  static constexpr size_t kSlots = 3;
  struct Slot {
    std::unique_ptr<platform::AlignedBuffer> buffer;
    size_t size = 0;
    size_t wanted = 0;
    Status status;
    bool last = false;
    bool full = false;
  };

  void run() {
    uint64_t offset = 0;
    for (size_t n = 0;; ++n) {
      Slot& slot = slots_[n % kSlots];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !slot.full; });
        if (stop_) return;
      }
      size_t wanted = size_t(std::min<uint64_t>(limit_ - offset, kReadBlockSize));
      size_t ask = (wanted + platform::kDirectAlignment - 1) / platform::kDirectAlignment * platform::kDirectAlignment;
      Status status;
      size_t got = 0;
      if (ask > 0) {
        auto got2 = file_.ReadFull(slot.buffer->data(), ask, offset);
        if (got2.ok()) {
          got = std::min(*got2, wanted);
        } else {
          status = got2.status();
        }
      }
      offset += got;
      bool last = !status.ok() || got < wanted || offset >= limit_ || wanted == 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.size = got;
        slot.wanted = wanted;
        slot.status = status;
        slot.last = last;
        slot.full = true;
      }
      cv_.notify_all();
      if (last) return;
    }
  }

  platform::DirectFile& file_;
  uint64_t limit_;
  Slot slots_[kSlots];
  size_t consumed_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::jthread thread_;  // last: joined before the slots go
};

// Whether the n bytes at p are all zero.
inline bool AllZero(const char* p, size_t n) { return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0); }

}  // namespace vantry
