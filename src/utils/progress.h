// A one-line console progress display for copies, redrawn in place on standard output: the
// percentage, a bar of 40 cells, the average rate and the elapsed and remaining time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantry {

class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total);
  // Counts bytes that arrived; redraws at most a few times a second.
  void Add(uint64_t bytes);
  // Draws the final rendering. It writes no line break of its own.
  void Finish();

  // One rendering (starting with a carriage return) for the given state.
  static std::string Render(uint64_t done, uint64_t total, double elapsedSeconds);

 private:
  void draw();
  uint64_t total_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool finished_ = false;
};

}  // namespace vantry
