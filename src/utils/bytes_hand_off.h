// Bytes handed on from the thread that receives them to a thread of their own that consumes them
// in order, so that a connection is read on while what came is hashed and written. The bytes go
// in pieces of up to pieceSize; at most `queued` pieces wait, and the receiving thread waits for
// room beyond that, so the memory held stays within (queued + 2) x pieceSize.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vantry {

class BytesHandOff {
 public:
  // consume returns false to refuse the rest.
  explicit BytesHandOff(std::function<bool(const char* data, size_t size)> consume, size_t pieceSize = size_t(256) << 10,
                        size_t queued = 8);
  BytesHandOff(const BytesHandOff&) = delete;
  BytesHandOff& operator=(const BytesHandOff&) = delete;
  ~BytesHandOff();

  // False once consume has refused.
  bool Add(const char* data, size_t size);
  // Hands on what is left and waits until everything has been consumed; false when consume
  // refused. Nothing may be added afterwards.
  bool Finish();

 private:
  bool handPending();
  void drain();

  std::function<bool(const char*, size_t)> consume_;
  const size_t pieceSize_, queued_;
  std::string pending_;  // the receiving thread's
  std::mutex mutex_;     // guards the members below
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool refused_ = false;
  std::jthread thread_;  // last: it uses the members above
};

}  // namespace vantry
