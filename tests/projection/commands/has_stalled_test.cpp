/*
 * Runs the program's has_stalled command against a scripted HTTP server and checks its exit code,
 * its log and the requests it made. The position in the projection's status decides the path: a
 * "C:.../P:..." pair leads to two reads of the $all feed whose events are compared, while
 * "stream:number" parts lead to one read per stream. The helpers build the JSON replies, and a
 * path with no registered route is answered 404, which some tests rely on. Log dates are masked
 * first, so the rest of each log line can be compared exactly.
 */
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {

// One event of a feed page. The command judges a page by its first entry, so tests add further
// entries as decoys that must not show up in the verdict.
struct PageEntry {
  std::string streamId;
  int number;
};

// A feed page as the server writes it; `links` are the uris, in order, of its link objects.
std::string page(const std::vector<PageEntry>& entries, const std::vector<std::string>& links = {}) {
  // Relations are dealt out by index, which makes the fourth link "previous". The command picks
  // that link by its place and not by its relation: a case below with four empty link objects
  // still gets as far as the fourth one's missing uri. Ids and uris are pasted in unescaped, so
  // they must hold no quote or backslash.
  static const char* relations[] = {"self", "first", "last", "previous", "next", "metadata"};
  std::string out = R"({"title":"All events","links":[)";
  for (size_t i = 0; i < links.size(); ++i)
    out += std::string(i ? "," : "") + R"({"uri":")" + links[i] + R"(","relation":")" + relations[i % 6] + "\"}";
  out += R"(],"entries":[)";
  for (size_t i = 0; i < entries.size(); ++i)
    out += std::string(i ? "," : "") + R"({"eventType":"x","streamId":")" + entries[i].streamId +
           R"(","positionEventNumber":)" + std::to_string(entries[i].number) + "}";
  return out + "]}";
}

// The position goes into the JSON unescaped, so it must hold no quote or backslash.
std::string status(const std::string& position) { return R"({"name":"p","position":")" + position + "\"}"; }

const std::string kHead = "/streams/$all/head/backward/1?embed=body";
// Where the position C:1200/P:1150 leads. Each number becomes 16 lower-case hex digits, the C
// number first: 1200 is 0x4b0 and 1150 is 0x47e, which gives 00000000000004b0 followed by
// 000000000000047e.
const std::string kAt1200 = "/streams/$all/00000000000004b0000000000000047e/forward/1?embed=body";
const std::string kStatusRead = "<date> [info] projection status successfully read\n";

}  // namespace

// The verdict is "fine" only if the event at the projection's position and the newest event agree
// in both stream id and number. The second case differs in the number, the third in one letter's
// case. Either verdict exits with 0 and is written to standard error, leaving standard output
// empty.
TEST(HasStalled, AllEventsPositionComparesTheProcessedEventWithTheNewest) {
  struct Case {
    PageEntry processed, newest;
    std::string verdict;
  } cases[] = {
      {{"orders", 7}, {"orders", 7}, "appears to be fine"},
      {{"orders", 7}, {"orders", 9}, "appears to be unresponsive"},
      {{"orders", 7}, {"Orders", 7}, "appears to be unresponsive"},  // stream ids compare byte for byte
  };
  for (const auto& c : cases) {
    // A new server for each case, so that the count of requests starts at zero and the same two
    // feed paths can be answered differently.
    FakeServer server;
    server.On("GET", "/projection/p", {200, status("C:1200/P:1150")});
    server.On("GET", kHead, {200, page({c.newest})});
    server.On("GET", kAt1200, {200, page({c.processed})});
    auto r = RunCli({"-serverurl", server.Url(), "projections", "has_stalled", "-name", "p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(MaskLogDates(r.err),
              kStatusRead + "<date> [info] The projection: p " + c.verdict +
                  ". The last event it processed is: {StreamId:" + c.processed.streamId +
                  " PositionEventNumber:" + std::to_string(c.processed.number) +
                  "}. The last non-system event is: {StreamId:" + c.newest.streamId +
                  " PositionEventNumber:" + std::to_string(c.newest.number) + "}\n");
    auto requests = server.Requests();
    // An ASSERT, because the lines below index into the list and must not run if a request is
    // missing.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/projection/p");
    EXPECT_EQ(requests[1].target, kHead);
    EXPECT_EQ(requests[2].target, kAt1200);
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.body, "");
      EXPECT_EQ(request.Header("Accept"), "application/json");
      EXPECT_FALSE(request.HasHeader("Content-Type"));
    }
  }
}

// System events, whose stream id begins with "$", are stepped over from page to page. The head
// page starts with $stats, so older1 is read; that starts with $$metadata, so older2 is read and
// gives orders 9. The page at the position starts with $et-x and leads to newer, which gives
// orders 7. 7 against 9 makes the projection unresponsive. The event orders 1, second on the head
// page, is passed by because only the first entry counts.
TEST(HasStalled, WalkFollowsTheFourthLinkPastSystemEvents) {
  FakeServer server;
  std::string base = server.Url();
  // The key is spelt with a capital here, unlike in status(), and must be found all the same.
  server.On("GET", "/projection/p", {200, R"({"Position":"C:1200/P:1150"})"});
  server.On("GET", kHead,
            {200, page({{"$stats-127.0.0.1:2113", 40}, {"orders", 1}},
                       {base + "/self", base + "/first", base + "/last", base + "/streams/%24all/older1"})});
  // The link itself carries no query: the command adds embed=body to it and keeps the %24 as the
  // server wrote it.
  server.On("GET", "/streams/%24all/older1?embed=body",
            {200, page({{"$$metadata", 3}}, {"a", "b", "c", base + "/streams/%24all/older2"})});
  server.On("GET", "/streams/%24all/older2?embed=body", {200, page({{"orders", 9}})});
  server.On("GET", kAt1200, {200, page({{"$et-x", 1}}, {"a", "b", "c", base + "/streams/%24all/newer"})});
  server.On("GET", "/streams/%24all/newer?embed=body", {200, page({{"orders", 7}})});

  auto r = RunCli({"-serverurl", base, "projections", "has_stalled", "-name", "p"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(MaskLogDates(r.err), kStatusRead +
                                     "<date> [info] The projection: p appears to be unresponsive. The last event it "
                                     "processed is: {StreamId:orders PositionEventNumber:7}. The last non-system "
                                     "event is: {StreamId:orders PositionEventNumber:9}\n");
  std::vector<std::string> targets;
  for (const auto& request : server.Requests()) targets.push_back(request.target);
  // The walk back from the head is finished before the page at the projection's position is
  // requested.
  EXPECT_EQ(targets, (std::vector<std::string>{"/projection/p", kHead, "/streams/%24all/older1?embed=body",
                                               "/streams/%24all/older2?embed=body", kAt1200,
                                               "/streams/%24all/newer?embed=body"}));
}

// A stream's last event above the number the projection has read means possibly unresponsive: a is
// at 9 and was read to 5. For b, -1 is not above 7, so it is reported as fine. One lagging stream
// neither stops the check of the next nor changes the exit code.
TEST(HasStalled, StreamPositionsAreCheckedInOrder) {
  FakeServer server;
  // The blank before b is trimmed, and the semicolon at the end does not start another, empty
  // part.
  server.On("GET", "/projection/p", {200, status("a:5; b:7;")});
  server.On("GET", "/streams/a/head/backward/1?embed=body", {200, page({{"a", 9}})});
  // b is not answered with 200: its last event counts as -1.
  auto r = RunCli({"-serverurl", server.Url(), "projections", "has_stalled", "-name", "p"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Only a has a "successfully read" line; the failed read of b shows just in its -1.
  EXPECT_EQ(MaskLogDates(r.err),
            kStatusRead +
                "<date> [info] last event from a successfully read\n"
                "<date> [info] The stream: a is at 9 and the projection last read 5. The projection is possibly "
                "unresponsive\n"
                "<date> [info] The projection: p appears to be fine. The position of its stream: b is at -1 and the "
                "projection is at 7\n");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/streams/a/head/backward/1?embed=body");
  EXPECT_EQ(requests[2].target, "/streams/b/head/backward/1?embed=body");
  EXPECT_EQ(requests[2].Header("Accept"), "application/json");
}

// The number is what follows the last colon, so my:stream:12 is stream "my:stream" at 12. Blanks
// around name and number are dropped, and a number that cannot be read, such as "x", counts as 0.
// Equal numbers are fine: 12 against 12, or 0 against 0.
TEST(HasStalled, StreamNamesFromThePosition) {
  struct Case {
    std::string position, target, stream;
    int last;
    std::string verdict;
  } cases[] = {
      {"my:stream:12", "/streams/my:stream/head/backward/1?embed=body", "my:stream", 12,
       "The projection: p appears to be fine. The position of its stream: my:stream is at 12 and the projection is "
       "at 12"},
      // "C:" without "P:" is a stream position.
      {"C:5", "/streams/C/head/backward/1?embed=body", "C", 6,
       "The stream: C is at 6 and the projection last read 5. The projection is possibly unresponsive"},
      // A name taken from the server's reply is one escaped path segment.
      {" a b/c?d : x ", "/streams/a%20b%2Fc%3Fd/head/backward/1?embed=body", "a b/c?d", 0,
       "The projection: p appears to be fine. The position of its stream: a b/c?d is at 0 and the projection is at 0"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/projection/p", {200, status(c.position)});
    // The second entry is there to be ignored: the last event of the stream is the first entry's
    // number, not 1.
    server.On("GET", c.target, {200, page({{c.stream, c.last}, {c.stream, 1}})});
    auto r = RunCli({"-serverurl", server.Url(), "projections", "has_stalled", "-name", "p"});
    EXPECT_EQ(r.exitCode, 0) << c.position << r.err;
    EXPECT_EQ(MaskLogDates(r.err), kStatusRead + "<date> [info] last event from " + c.stream +
                                       " successfully read\n<date> [info] " + c.verdict + "\n");
    EXPECT_EQ(server.Requests().size(), 2u) << c.position;
  }
}

// A status reply that was answered with 200 but has no text under "position" is no error. The
// success line is logged, nothing further is requested and the exit code is 0, whether the body is
// not JSON, not an object, or holds a number there.
TEST(HasStalled, StatusWithoutAPositionChecksNothing) {
  for (const std::string body : {"not json", R"({"position":5})", "[]", R"({"name":"p"})"}) {
    FakeServer server;
    server.On("GET", "/projection/p", {200, body});
    auto r = RunCli({"-serverurl", server.Url(), "projections", "has_stalled", "-name", "p"});
    EXPECT_EQ(r.exitCode, 0) << body;
    EXPECT_EQ(MaskLogDates(r.err), kStatusRead) << body;
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// No route is registered, so the server answers 404. The message ends in a line break inside the
// colouring and gets another after it.
TEST(HasStalled, RefusedStatusRequest) {
  FakeServer server;
  auto r = RunCli({"-serverurl", server.Url(), "projections", "has_stalled", "-name", "nope"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Colored("[error] failed to read projection status: 404 Not Found\n") + "\n");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Each case reaches one error that ends the command with exit code 1. A feed page of $all that is
// refused is fatal, unlike a refused stream page, which counts as -1. A part without a number, as
// in "a:1;b", is found before a verdict on a is logged. An empty page is an error in both kinds of
// read.
TEST(HasStalled, UnreadableRepliesEndTheCommandWithAnError) {
  const std::string kStreamRead = "<date> [info] last event from a successfully read\n";
  // A reply of the server; the status comes last so that cases which are answered with 200 can
  // leave it out.
  struct Route {
    std::string target, body;
    int status = 200;
  };
  struct Case {
    std::string position;
    std::vector<Route> routes;
    std::string err;  // URL stands for the server's URL
    std::string before = "";  // log lines between the status line and the error
  } cases[] = {
      {"C:1P:2", {}, "the projection's position \"C:1P:2\" has no \"/\" after its commit number"},
      {"a:1;b", {}, "the projection's position \"a:1;b\" holds \"b\", which names no event number"},
      {"C:1200/P:1150", {{kHead, "", 500}},
       "no event could be read from URL" + kHead + ". HTTP Status: 500 Internal Server Error"},
      {"C:1200/P:1150", {{kHead, page({{"a", 1}})}, {kAt1200, "", 404}},
       "no event could be read from URL" + kAt1200 + ". HTTP Status: 404 Not Found"},
      {"C:1200/P:1150", {{kHead, page({})}}, "the page at URL" + kHead + " holds no events"},
      {"C:1200/P:1150", {{kHead, "not json"}}, "the page at URL" + kHead + " holds no events"},
      {"C:1200/P:1150", {{kHead, R"({"entries":{}})"}}, "the page at URL" + kHead + " is malformed: \"entries\" is not an array"},
      {"C:1200/P:1150", {{kHead, R"({"entries":[1]})"}}, "the page at URL" + kHead + " is malformed: an entry is not an object"},
      {"C:1200/P:1150", {{kHead, R"({"entries":[{"streamId":5}]})"}},
       "the page at URL" + kHead + " is malformed: \"streamId\" is not a text"},
      {"C:1200/P:1150", {{kHead, R"({"entries":[{"streamId":"a","positionEventNumber":1.5}]})"}},
       "the page at URL" + kHead + " is malformed: \"positionEventNumber\" is not a 64-bit integer"},
      {"C:1200/P:1150", {{kHead, R"({"links":"x","entries":[]})"}},
       "the page at URL" + kHead + " is malformed: \"links\" is not an array"},
      {"C:1200/P:1150", {{kHead, page({{"$stats", 1}}, {"URL/a", "URL/b", "URL/c"})}},
       "the page at URL" + kHead + " begins with the system event {StreamId:$stats PositionEventNumber:1} but has no "
       "fourth link to follow"},
      {"C:1200/P:1150", {{kHead, page({{"$stats", 1}}, {"a", "b", "c", "http://elsewhere.example/streams/x"})}},
       "the fourth link of the page at URL" + kHead + " leads away from the server: http://elsewhere.example/streams/x"},
      {"C:1200/P:1150", {{kHead, page({{"$stats", 1}}, {"a", "b", "c", "/streams/relative"})}},
       "the fourth link of the page at URL" + kHead + " leads away from the server: /streams/relative"},
      {"C:1200/P:1150", {{kHead, R"({"links":[{},{},{},{}],"entries":[{"streamId":"$x"}]})"}},
       "the fourth link of the page at URL" + kHead + " has no uri"},
      {"C:1200/P:1150", {{kHead, page({{"$stats", 1}}, {"a", "b", "c", "URL/streams/$all/head/backward/1"})}},
       "the walk past system events from URL" + kHead +
           " goes round in a circle: the feed's next link leads back to a page already read: URL" + kHead},
      {"a:1", {{"/streams/a/head/backward/1?embed=body", page({})}},
       "the page at URL/streams/a/head/backward/1?embed=body holds no events", kStreamRead},
      {"a:1", {{"/streams/a/head/backward/1?embed=body", "{\"entries\":[null]}"}},
       "the page at URL/streams/a/head/backward/1?embed=body is malformed: an entry is not an object", kStreamRead},
  };
  for (const auto& c : cases) {
    FakeServer server;
    std::string url = server.Url();
    // The server's address is known only at run time, so the table writes URL in its place, in the
    // link uris as well as in the expected messages. The loop replaces every occurrence and ends
    // because the address itself does not contain "URL".
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("URL")) != std::string::npos;) text.replace(at, 3, url);
      return text;
    };
    server.On("GET", "/projection/p", {200, status(c.position)});
    for (const auto& route : c.routes) server.On("GET", route.target, {route.status, fill(route.body)});
    auto r = RunCli({"-serverurl", url, "projections", "has_stalled", "-name", "p"});
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "");
    std::string err = MaskLogDates(r.err);
    EXPECT_EQ(err.rfind(kStatusRead, 0), 0u) << err;
    // substr throws if it starts past the end. The min turns a log shorter than the status line
    // into a failed comparison instead of an exception.
    EXPECT_EQ(err.substr(std::min(err.size(), kStatusRead.size())), c.before + Colored("[error] " + fill(c.err)) + "\n");
  }
}
