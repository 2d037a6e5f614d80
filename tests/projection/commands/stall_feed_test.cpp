#include <gtest/gtest.h>

#include <map>

#include "projection/commands/stall_feed.h"

using namespace vantry::projections;

TEST(LogPosition, ReadAndWrittenAsThirtyTwoCharacters) {
  struct Case {
    std::string position, text;
  } cases[] = {
      {"C:1200/P:1150", "00000000000004b0000000000000047e"},
      {"C:0/P:0", "00000000000000000000000000000000"},
      {"C:9223372036854775807/P:+16", "7fffffffffffffff0000000000000010"},
      {"C:-1/P:-1", "-000000000000001-000000000000001"},
      // Numbers that do not parse count as 0.
      {"C:abc/P:7 ", "00000000000000000000000000000000"},
      {"C:99999999999999999999/P:1_0", "00000000000000000000000000000000"},
      {"C:12/xP:5", "000000000000000c0000000000000005"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(IsLogPosition(c.position)) << c.position;
    auto log = ParseLogPosition(c.position);
    ASSERT_TRUE(log.ok()) << c.position;
    EXPECT_EQ(LogPositionText(*log), c.text) << c.position;
  }
  EXPECT_FALSE(IsLogPosition("C:5"));
  EXPECT_FALSE(IsLogPosition("P:5"));
  for (const std::string bad : {"C:1P:2", "P:C:", "/C:P:"}) EXPECT_FALSE(ParseLogPosition(bad).ok()) << bad;
}

TEST(StreamPositions, PiecesSplitAtTheLastColon) {
  auto streams = ParseStreamPositions(" a : 5 ;b:7;; ;my:stream:12;c:x");
  ASSERT_TRUE(streams.ok()) << streams.message();
  ASSERT_EQ(streams->size(), 4u);
  EXPECT_EQ((*streams)[0].StreamId, "a");
  EXPECT_EQ((*streams)[0].Position, 5);
  EXPECT_EQ((*streams)[1].StreamId, "b");
  EXPECT_EQ((*streams)[1].Position, 7);
  EXPECT_EQ((*streams)[2].StreamId, "my:stream");
  EXPECT_EQ((*streams)[2].Position, 12);
  EXPECT_EQ((*streams)[3].StreamId, "c");
  EXPECT_EQ((*streams)[3].Position, 0);
  EXPECT_TRUE(ParseStreamPositions("").value().empty());
  EXPECT_FALSE(ParseStreamPositions("a:1;b").ok());
}

TEST(ProjectionStatus, PositionInAnyLetterCase) {
  struct Case {
    std::string body, position;
  } cases[] = {
      {R"({"position":"a:1"})", "a:1"},
      {R"({"POSITION":"a:1","Name":"p"})", "a:1"},
      {R"({"Position":"a:1","position":null})", "a:1"},
      {R"({"Position":7})", ""},
      {R"(["Position"])", ""},
      {R"({"Position":"a:1")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProjectionStatus(c.body).Position, c.position) << c.body;
}

TEST(Walk, ComesToAnEndOnLinksThatLeadRoundOrOnAndOn) {
  const std::string server = "http://node:2113";
  auto systemPage = [&](const std::string& next) {
    return PageReply{200, "200 OK",
                     R"({"links":[{},{},{},{"uri":")" + server + next + R"("}],"entries":[{"streamId":"$s"}]})"};
  };
  // a -> b -> c -> b: caught however far the circle starts from the first page.
  std::map<std::string, std::string> next = {{"/a", "/b"}, {"/b", "/c"}, {"/c", "/b"}};
  size_t fetched = 0;
  PageFetcher circle = [&](const std::string& url) -> vantry::Result<PageReply> {
    ++fetched;
    std::string path = url.substr(server.size(), url.find('?') - server.size());
    return systemPage(next[path]);
  };
  auto walked = WalkToNonSystemEvent(server + "/a?embed=body", server, circle);
  ASSERT_FALSE(walked.ok());
  EXPECT_NE(walked.message().find("goes round in a circle"), std::string::npos) << walked.message();
  EXPECT_LT(fetched, 10u);

  size_t n = 0;
  PageFetcher endless = [&](const std::string&) -> vantry::Result<PageReply> {
    return systemPage("/p" + std::to_string(n++));
  };
  walked = WalkToNonSystemEvent(server + "/start", server, endless, 1000);
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.message(), "gave up after 1000 pages of system events from " + server + "/start");
  EXPECT_EQ(n, 1000u);
}
