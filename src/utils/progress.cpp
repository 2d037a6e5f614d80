#include "utils/progress.h"

#include <cmath>

#include "cli/strings.h"
#include "platform/console.h"

namespace vantry {

namespace {
constexpr int kCells = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// Whole seconds the way durations are usually written: 0s, 42s, 3m7s, 1h0m5s.
std::string duration(double seconds) {
  long long s = seconds > 0 ? static_cast<long long>(std::llround(seconds)) : 0;
  long long h = s / 3600, m = s / 60 % 60;
  s %= 60;
  if (h > 0) return Format("%lldh%lldm%llds", h, m, s);
  if (m > 0) return Format("%lldm%llds", m, s);
  return Format("%llds", s);
}
}  // namespace

ProgressBar::ProgressBar(uint64_t total) : total_(total), start_(std::chrono::steady_clock::now()) {
  lastDraw_ = start_;
}

void ProgressBar::Add(uint64_t bytes) {
  done_ += bytes;
  auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ >= kRedrawInterval) {
    lastDraw_ = now;
    draw();
  }
}

void ProgressBar::Finish() {
  if (finished_) return;
  finished_ = true;
  draw();
}

void ProgressBar::draw() {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  platform::WriteAll(platform::Stream::Out, Render(done_, total_, elapsed));
}

std::string ProgressBar::Render(uint64_t done, uint64_t total, double elapsedSeconds) {
  double fraction = total == 0 ? 1.0 : std::min(1.0, double(done) / double(total));
  int percent = static_cast<int>(fraction * 100.0);
  int filled = static_cast<int>(fraction * kCells);
  std::string bar;
  for (int i = 0; i < kCells; ++i) bar += i < filled ? "\xe2\x96\x88" : " ";
  double kbPerSecond = elapsedSeconds > 0 ? double(done) / 1024.0 / elapsedSeconds : 0.0;
  std::string rate = kbPerSecond > 1024 ? Format("%0.3f MB/s", kbPerSecond / 1024.0) : Format("%0.3f kB/s", kbPerSecond);
  double remaining = done > 0 && done < total ? elapsedSeconds * double(total - done) / double(done) : 0.0;
  return Format("\r%4d%% |%s| (%s) [%s:%s]", percent, bar.c_str(), rate.c_str(), duration(elapsedSeconds).c_str(),
                duration(remaining).c_str());
}

}  // namespace vantry
