// Finds the renderings of the progress display in a program's output by their exact layout, for
// tests that run it on a terminal.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace vantry::test {

struct ProgressDisplay {
  std::string before;                   // the output before it, without renderings
  std::vector<std::string> renderings;  // in the order drawn
  // The first byte the output goes on with after it, colour sequences skipped; empty at the end.
  std::string next;
};

struct ProgressOutput {
  std::string text;  // the output without renderings
  std::vector<ProgressDisplay> displays;
};

// Consecutive renderings form one display.
inline ProgressOutput SplitProgress(const std::string& out) {
  static const std::regex rendering(
      "\r[ 0-9]{3}[0-9]% \\|(?:\xe2\x96\x88| ){40}\\| \\([0-9]+\\.[0-9]{3} [kM]B/s\\) \\[[0-9hms]+:[0-9hms]+\\]");
  ProgressOutput result;
  size_t last = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), rendering), end; it != end; ++it) {
    size_t at = size_t(it->position());
    if (at != last || result.displays.empty()) {
      result.text += out.substr(last, at - last);
      result.displays.push_back({result.text, {}, {}});
    }
    result.displays.back().renderings.push_back(it->str());
    last = at + size_t(it->length());
    static const std::regex colours("^(?:\x1b\\[[0-9;]*m)*");
    std::smatch skipped;
    std::string after = out.substr(last, 64);
    std::regex_search(after, skipped, colours);
    result.displays.back().next = after.substr(size_t(skipped.length(0)), 1);
  }
  result.text += out.substr(last);
  return result;
}

// The percentage a rendering shows.
inline int ProgressPercent(const std::string& rendering) { return std::stoi(rendering.substr(1, 4)); }

// The final rendering of a display that reached the full size begins so.
inline std::string ProgressComplete() {
  std::string bar;
  for (int i = 0; i < 40; ++i) bar += "\xe2\x96\x88";
  return "\r 100% |" + bar + "| (";
}

// One display after each announcing line, in order: its percentages never go down, it ends at
// the full size, and in a run of `seconds` it was drawn no more often than 5 times a second.
inline void ExpectTransferDisplays(const ProgressOutput& p, const std::vector<std::string>& announcements,
                                   double seconds) {
  ASSERT_EQ(p.displays.size(), announcements.size()) << p.text;
  const size_t most = 5 * size_t(std::ceil(seconds));
  for (size_t i = 0; i < announcements.size(); ++i) {
    const ProgressDisplay& d = p.displays[i];
    EXPECT_TRUE(d.before.ends_with(announcements[i])) << announcements[i];
    for (size_t j = 1; j < d.renderings.size(); ++j)
      EXPECT_LE(ProgressPercent(d.renderings[j - 1]), ProgressPercent(d.renderings[j])) << announcements[i];
    EXPECT_TRUE(d.renderings.back().starts_with(ProgressComplete())) << announcements[i];
    EXPECT_LE(d.renderings.size(), most) << announcements[i];
  }
}

}  // namespace vantry::test
