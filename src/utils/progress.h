// The progress display of the stores' copies: one line per transfer, redrawn in place on
// standard output when it is a terminal, with the percentage, a bar of 40 cells, the average rate
// and the elapsed and remaining time. The line it leaves open is ended before anything else is
// written (platform::WriteInPlace).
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
  void draw();  // with mutex_ held
  Clock clock_;
  Sink sink_;
  uint64_t total_;
  std::mutex mutex_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool finished_ = false;
};

// Where a store shows the progress of its transfers; the engine's run hands one to the store.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // A bar for a transfer of total bytes, or none where nothing is shown.
  virtual std::unique_ptr<ProgressBar> Show(uint64_t total) = 0;
};

// On standard output, in place, by the steady clock, only when standard output is a terminal:
// with output to a pipe or a file (a log) the store's lines stay all there is.
class TerminalProgress final : public ProgressDisplay {
 public:
  std::unique_ptr<ProgressBar> Show(uint64_t total) override;
};

// The display of one transfer. Add may be called from several threads once Start has returned.
class TransferProgress {
 public:
  explicit TransferProgress(ProgressDisplay& display) : display_(display) {}
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // Shows a display of total bytes; a second call changes nothing.
  void Start(uint64_t total);
  bool Started() const { return started_; }
  void Add(uint64_t bytes);
  // The final rendering (a display not yet started has nothing to transfer).
  void Finish();

 private:
  ProgressDisplay& display_;
  bool started_ = false;
  bool finished_ = false;
  std::unique_ptr<ProgressBar> bar_;
};

}  // namespace vantry
