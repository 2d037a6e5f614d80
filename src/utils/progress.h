// A one-line console progress display for copies, redrawn in place on standard output: the
// percentage, a bar of 40 cells, the average rate and the elapsed and remaining time. The line
// it leaves open is ended before anything else is written (platform::WriteInPlace).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantry {

class ProgressBar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(std::string_view rendering)>;

  // Draws on standard output, in place, by the steady clock.
  explicit ProgressBar(uint64_t total);
  ProgressBar(uint64_t total, Clock clock, Sink sink);

  // Counts bytes that arrived; redraws at most every kRedrawInterval. Several threads may count
  // at once: the count and the renderings only ever grow.
  void Add(uint64_t bytes);
  // Draws the final rendering. It writes no line break of its own.
  void Finish();

  // One rendering (starting with a carriage return) for the given state.
  static std::string Render(uint64_t done, uint64_t total, double elapsedSeconds);

  // Between two timed redraws. With the final rendering, which comes whenever the copy ends,
  // there are thus at most 5 renderings in any second.
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

 private:
  void draw();  // with m_ held
  Clock clock_;
  Sink sink_;
  uint64_t total_;
  std::mutex m_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool finished_ = false;
};

// The progress display of one transfer to or from a store. It shows only when standard output is
// a terminal: with output to a pipe or a file (a log) the store's lines stay all there is. Add
// may be called from several threads once Start has returned.
class TransferProgress {
 public:
  TransferProgress() = default;
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // Shows a display of total bytes, on a terminal; a second call changes nothing.
  void Start(uint64_t total);
  bool Started() const { return started_; }
  void Add(uint64_t bytes);
  // The final rendering (a display not yet started has nothing to transfer).
  void Finish();

 private:
  bool started_ = false;
  bool finished_ = false;
  std::unique_ptr<ProgressBar> bar_;
};

}  // namespace vantry
