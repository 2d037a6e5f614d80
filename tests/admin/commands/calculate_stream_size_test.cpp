#include <gtest/gtest.h>

#include "admin/commands/calculate_stream_size.h"
#include "support/feed_support.h"
#include "support/run_cli.h"

using namespace vantry::test;
using nlohmann::json;

namespace {

RunResult CalculateSize(const FakeServer& server, std::vector<std::string> options) {
  std::vector<std::string> args = {"-serverurl", server.Url(), "admin", "calculate_stream_size"};
  args.insert(args.end(), options.begin(), options.end());
  return RunCli(args);
}

json Event(const std::string& data, const json& metadata = nullptr) {
  json e = {{"streamId", "s"}, {"eventType", "t"}, {"data", data}, {"eventNumber", 3}};
  if (!metadata.is_null()) e["metadata"] = metadata;
  return e;
}

}  // namespace

TEST(CalculateStreamSize, LogsStatisticsOverAllPages) {
  FakeServer server;
  // The first page asks for "Body" with a capital letter; later pages carry the feed's own query.
  server.On("GET", "/streams/s?embed=Body",
            {200, FeedPage(json::array({Event(std::string(10, 'x')), Event(std::string(16, 'y'))}),
                           server.Url() + "/streams/s/1/backward/2")});
  server.On("GET", "/streams/s/1/backward/2?embed=body",
            {200, FeedPage(json::array({Event(std::string(1000000, 'z'), std::string(2000, 'm'))}))});
  auto r = CalculateSize(server, {"-streamname", "s"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(MaskLogDates(r.err),
            "<date> [info] Calculating size of stream s\n"
            "<date> Details of 's' stream:\n"
            "<date> Total number of events: 3\n"
            "<date> Total Size of stream: 1.0 MB (1,002,278 bytes)\n"
            "<date> Average event size: 334 kB (334,092 bytes)\n"
            "<date> Largest event size: 1.0 MB (1,002,084 bytes)\n"
            "<date> Smallest event size: 94 B (94 bytes)\n");
  EXPECT_EQ(Trace(server), (std::vector<std::string>{
                               "GET /streams/s?embed=Body accept=application/json",
                               "GET /streams/s/1/backward/2?embed=body accept=application/json",
                           }));
}

TEST(CalculateStreamSize, TwoSmallEvents) {
  FakeServer server;
  server.On("GET", "/streams/s?embed=Body",
            {200, FeedPage(json::array({Event(std::string(10, 'x')), Event(std::string(10, 'x'), "012345")}))});
  auto r = CalculateSize(server, {"-streamname=s"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(MaskLogDates(r.err),
            "<date> [info] Calculating size of stream s\n<date> Details of 's' stream:\n"
            "<date> Total number of events: 2\n<date> Total Size of stream: 194 B (194 bytes)\n"
            "<date> Average event size: 97 B (97 bytes)\n<date> Largest event size: 100 B (100 bytes)\n"
            "<date> Smallest event size: 94 B (94 bytes)\n");
}

TEST(CalculateStreamSize, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    FakeResponse page;
    std::string err;
  } cases[] = {
      {"no name", {}, {200, ""}, "[error] streamname is required"},
      {"missing stream", {"-streamname", "s"}, {404, ""},
       "[error] failed to get stream feed. details: Failed to get stream. HTTP error: 404 Not Found"},
      {"not json", {"-streamname", "s"}, {200, "nope"},
       "[error] failed to get stream feed. details: the server's reply is not valid JSON"},
      {"no entries", {"-streamname", "s"}, {200, R"({"links":[]})"},
       "[error] failed to get stream feed. details: the feed page has no \"entries\" array"},
      {"no event type", {"-streamname", "s"}, {200, FeedPage(json::array({{{"streamId", "s"}}}))},
       "[error] failed to calculate event size. details: Event did not have event type"},
      {"no stream id", {"-streamname", "s"}, {200, FeedPage(json::array({{{"eventType", "t"}}}))},
       "[error] failed to calculate event size. details: Event did not have stream Id"},
      {"data not text", {"-streamname", "s"}, {200, FeedPage(json::array({{{"streamId", "s"}, {"eventType", "t"}, {"data", {{"a", 1}}}}}))},
       "[error] failed to calculate event size. details: Event data is not a text"},
      {"next link to another server", {"-streamname", "s"}, {200, FeedPage(json::array({Event("x")}), "https://127.0.0.1/s/2")},
       "[error] failed to get stream feed. details: the feed's next link leads away from the server: https://127.0.0.1/s/2?embed=body"},
      {"empty stream", {"-streamname", "s"}, {200, FeedPage(json::array())}, "[error] stream s has no events to measure"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/streams/s?embed=Body", c.page);
    auto r = CalculateSize(server, c.options);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    std::string err = MaskLogDates(r.err);
    if (!c.options.empty()) {
      EXPECT_EQ(err.rfind("<date> [info] Calculating size of stream s\n", 0), 0u) << c.name;
      err = err.substr(err.find('\n') + 1);
    }
    EXPECT_EQ(err, Colored(c.err) + "\n") << c.name;
  }
}

TEST(CalculateStreamSizeFormat, EventSize) {
  struct Case {
    json entry;
    uint64_t size;
  } cases[] = {
      {{{"streamId", "s"}, {"eventType", "t"}, {"data", "0123456789"}}, 94},
      {{{"streamId", "s"}, {"eventType", "t"}, {"data", nullptr}, {"metadata", nullptr}}, 84},
      {{{"streamId", "é"}, {"eventType", "t"}, {"metadata", "{}"}, {"Metadata", "ignored"}}, 87},
  };
  for (const auto& c : cases) {
    auto size = vantry::EventSize(c.entry);
    ASSERT_TRUE(size.ok()) << c.entry.dump();
    EXPECT_EQ(*size, c.size) << c.entry.dump();
  }
}

TEST(CalculateStreamSizeFormat, NumberTexts) {
  struct Case {
    uint64_t n;
    std::string grouped, readable;
  } cases[] = {
      {0, "0", "0 B"},
      {9, "9", "9 B"},
      {10, "10", "10 B"},
      {999, "999", "999 B"},
      {1000, "1,000", "1.0 kB"},
      {1500, "1,500", "1.5 kB"},
      {9949, "9,949", "9.9 kB"},
      {9960, "9,960", "10 kB"},
      {12500, "12,500", "12 kB"},    // ties go to the even whole number
      {13500, "13,500", "14 kB"},
      {999999, "999,999", "1000 kB"},
      {1000000, "1,000,000", "1.0 MB"},
      {12345678, "12,345,678", "12 MB"},
      {1000000000000000000ull, "1,000,000,000,000,000,000", "1.0 EB"},
      {18446744073709551615ull, "18,446,744,073,709,551,615", "18 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vantry::WithThousandsSeparators(c.n), c.grouped);
    EXPECT_EQ(vantry::ReadableBytes(c.n), c.readable) << c.n;
  }
  EXPECT_EQ(vantry::WithThousandsSeparators(int64_t(-1234567)), "-1,234,567");
  EXPECT_EQ(vantry::WithThousandsSeparators(int64_t(-123)), "-123");
  EXPECT_EQ(vantry::WithThousandsSeparators(INT64_MIN), "-9,223,372,036,854,775,808");
}
