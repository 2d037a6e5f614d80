// The progress display's redraw policy: how often it draws, and that its count only grows when
// several threads feed it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "utils/progress.h"

using namespace vantry;
using Clock = std::chrono::steady_clock;

namespace {

// The percentage a rendering shows ("\r  42% |...").
int percentOf(const std::string& rendering) { return std::stoi(rendering.substr(1, 4)); }

}  // namespace

TEST(Progress, RedrawsAtMostFiveTimesInAnySecondTheFinalRenderingIncluded) {
  // A transfer of 3.05 s that reports a few bytes every 10 ms, on a clock the test moves.
  Clock::time_point now{};
  std::vector<Clock::time_point> drawnAt;
  std::vector<std::string> renderings;
  const uint64_t total = 305;
  ProgressBar bar(
      total, [&] { return now; },
      [&](std::string_view r) {
        drawnAt.push_back(now);
        renderings.emplace_back(r);
      });
  for (uint64_t i = 0; i < total; ++i) {
    now += std::chrono::milliseconds(10);
    bar.Add(1);
  }
  bar.Finish();
  bar.Finish();  // a second Finish draws nothing

  // It does redraw while the transfer runs (every 250 ms: 12 times), then once at the end.
  ASSERT_EQ(renderings.size(), 13u);
  for (size_t i = 0; i < drawnAt.size(); ++i) {
    size_t inSecond = 0;
    for (size_t j = i; j < drawnAt.size() && drawnAt[j] - drawnAt[i] < std::chrono::seconds(1); ++j) ++inSecond;
    EXPECT_LE(inSecond, 5u) << "from rendering " << i;
  }
  for (size_t i = 1; i < renderings.size(); ++i) EXPECT_LE(percentOf(renderings[i - 1]), percentOf(renderings[i]));
  EXPECT_EQ(percentOf(renderings[0]), 8);  // 25 of 305 bytes at the first redraw, 250 ms in
  EXPECT_EQ(percentOf(renderings.back()), 100);
}

TEST(Progress, CountsFromSeveralThreadsOnlyEverGrow) {
  // Upload workers report their parts at the same time; the display must neither lose bytes nor
  // show a smaller count after a larger one. The sink runs under the display's lock, so its own
  // list needs none.
  std::vector<std::string> renderings;
  const int threads = 8, parts = 4000;
  ProgressBar bar(uint64_t(threads) * parts, [] { return Clock::now(); },
                  [&](std::string_view r) { renderings.emplace_back(r); });
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int i = 0; i < parts; ++i) {
          bar.Add(1);
          if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
  }
  bar.Finish();
  ASSERT_GE(renderings.size(), 2u);
  for (size_t i = 1; i < renderings.size(); ++i) EXPECT_LE(percentOf(renderings[i - 1]), percentOf(renderings[i]));
  EXPECT_EQ(renderings.back().substr(0, 6), "\r 100%");
}
