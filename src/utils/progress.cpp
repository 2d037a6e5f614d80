/*
 * Counts the bytes of a transfer and turns them into one text line handed to a sink.
 * TransferProgress asks a ProgressDisplay for a bar in Start and does nothing further when it gets
 * none, so its callers need no check of their own. ProgressBar guards its count with one mutex and
 * spaces timed redraws through lastDraw_, while Render depends on nothing but its arguments.
 */
#include "utils/progress.h"

#include <cmath>

#include "base/strings.h"
#include "platform/console.h"

namespace vantry {

namespace {
constexpr int kCells = 40;

// Whole seconds the way durations are usually written: 0s, 42s, 3m7s, 1h0m5s.
std::string duration(double seconds) {
  // Only a value above zero is rounded, so zero and negative input give 0s. For 3605.4 whole is
  // 3605: 1 hour, 3605 / 60 % 60 = 0 minutes and 5 seconds, so 1h0m5s.
  long long whole = seconds > 0 ? static_cast<long long>(std::llround(seconds)) : 0;
  long long hours = whole / 3600, minutes = whole / 60 % 60;
  whole %= 60;
  if (hours > 0) return Format("%lldh%lldm%llds", hours, minutes, whole);
  if (minutes > 0) return Format("%lldm%llds", minutes, whole);
  return Format("%llds", whole);
}
}  // namespace

ProgressBar::ProgressBar(uint64_t total, Clock clock, Sink sink)
    : clock_(std::move(clock)), sink_(std::move(sink)), total_(total), start_(clock_()) {
  // Nothing is drawn until the first interval has passed.
  lastDraw_ = start_;
}

void ProgressBar::Add(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ += bytes;
  // Late bytes still join the count, but nothing is drawn after the final rendering.
  if (finished_) return;
  auto now = clock_();
  if (now - lastDraw_ >= kRedrawInterval) {
    lastDraw_ = now;
    draw();
  }
}

void ProgressBar::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  finished_ = true;
  draw();
}

void ProgressBar::draw() {
  // Drawn under the lock: renderings reach the console in the order of their counts.
  double elapsed = std::chrono::duration<double>(clock_() - start_).count();
  sink_(Render(done_, total_, elapsed));
}

std::unique_ptr<ProgressBar> TerminalProgress::Show(uint64_t total) {
  static const bool terminal = platform::IsTerminal(platform::Stream::Out);
  if (!terminal) return nullptr;
  return std::make_unique<ProgressBar>(
      total, [] { return std::chrono::steady_clock::now(); },
      [](std::string_view rendering) { platform::WriteInPlace(rendering); });
}

void TransferProgress::Start(uint64_t total) {
  if (started_) return;
  started_ = true;
  bar_ = display_.Show(total);
}

void TransferProgress::Add(uint64_t bytes) {
  if (bar_) bar_->Add(bytes);
}

void TransferProgress::Finish() {
  if (finished_) return;
  // Takes effect only when Start has not been called: a total of 0 then renders as 100%.
  Start(0);
  finished_ = true;
  if (bar_) bar_->Finish();
}

std::string ProgressBar::Render(uint64_t done, uint64_t total, double elapsedSeconds) {
  // For 3 MiB of 4 MiB after 2 s: fraction 0.75, 75%, 30 cells, 1536 kB/s shown as 1.500 MB/s, and
  // 2 * 1 / 3 s remaining, rounded to 1s.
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
