#include <gtest/gtest.h>

#include "web/stream_feed.h"

using vantry::FeedWalk;

// Feeds whose next links run into a circle after a tail: the walk must stop within a few turns.
TEST(FeedWalk, FindsCirclesOfAnyLengthAndPassesStraightFeeds) {
  for (int tail : {0, 1, 5, 40}) {
    for (int circle : {1, 2, 3, 7, 64, 1000}) {
      auto url = [&](int i) { return "p" + std::to_string(i < tail ? i : tail + (i - tail) % circle); };
      FeedWalk walk(url(0));
      int steps = 1;
      while (walk.Advance(url(steps)).ok()) {
        ++steps;
        ASSERT_LT(steps, 3 * (tail + circle) + 4) << "tail " << tail << " circle " << circle;
      }
      EXPECT_GT(steps, tail + circle - 1) << "a page was reported before the feed came back to it";
    }
  }
  FeedWalk straight("p0");
  for (int i = 1; i < 100000; ++i) ASSERT_TRUE(straight.Advance("p" + std::to_string(i)).ok()) << i;
  EXPECT_EQ(straight.Url(), "p99999");
}

TEST(FeedWalk, ErrorNamesTheRepeatedPage) {
  FeedWalk walk("a");
  ASSERT_TRUE(walk.Advance("b").ok());
  auto s = walk.Advance("b");
  EXPECT_EQ(s.message(), "the feed's next link leads back to a page already read: b");
}
