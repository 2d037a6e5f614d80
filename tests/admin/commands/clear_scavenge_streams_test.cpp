#include <gtest/gtest.h>

#include <regex>

#include "support/feed_support.h"
#include "support/run_cli.h"

using namespace vantry::test;
using nlohmann::json;

namespace {

const std::string kWarning =
    Colored("[warning] having the admin UI open while running this command may cause temporary issues in the UI") + "\n";

RunResult ClearScavengeStreams(const FakeServer& server) {
  return RunCli({"-serverurl", server.Url(), "admin", "clear_scavenge_streams"});
}

// The event body with its id replaced by <id>, after checking that the id is a version 4 UUID.
std::string MaskEventId(const std::string& body) {
  static const std::regex id(R"("eventId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");
  return std::regex_replace(body, id, "\"eventId\":\"<id>\"");
}

const std::string kEvent = "[{\n\t\"eventType\":\"$scavengeIndexInitialized\",\n\t\"eventId\":\"<id>\",\n\t\"data\":{}\n}]";

}  // namespace

TEST(ClearScavengeStreams, DeletesHistoryStreamsThenResetsTheIndex) {
  FakeServer server;
  json first = Entries({"$scavenges-1", "other", "$scavenges", "$scavengesX", "$scavenges-1", "$scavenges-a/b?c"});
  first.push_back({{"eventType", "no stream id"}});
  server.On("GET", "/streams/$all?embed=body", {200, FeedPage(first, server.Url() + "/streams/$all/next")});
  server.On("GET", "/streams/$all/next?embed=body", {200, FeedPage(Entries({"$scavenges-2"}))});
  // Its second request fails once the first removed it: no failure of the run.
  server.On("DELETE", "/streams/$scavenges-1", {204, ""});
  server.On("DELETE", "/streams/$scavenges-1", {404, ""});
  server.On("DELETE", "/streams/$scavenges-a%2Fb%3Fc", {500, ""});
  server.On("DELETE", "/streams/$scavenges-2", {200, ""});
  server.On("DELETE", "/streams/$scavenges", {204, ""});
  server.On("POST", "/streams/$scavenges", {201, ""});

  auto r = ClearScavengeStreams(server);
  // The walk goes on past a stream that could not be deleted, and the run still ends as failed.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(MaskLogDates(r.err),
            kWarning +
                Colored("[error] failed to delete stream $scavenges-1. details: HTTP error. Status: 404 Not Found") + "\n" +
                Colored("[error] failed to delete stream $scavenges-a/b?c. details: HTTP error. Status: 500 Internal Server Error") +
                "\n<date> [info] finished cleaning scavenge streams\n");
  EXPECT_EQ(Trace(server), (std::vector<std::string>{
                               "GET /streams/$all?embed=body accept=application/json",
                               "DELETE /streams/$scavenges-1",
                               "DELETE /streams/$scavenges-1",
                               "DELETE /streams/$scavenges-a%2Fb%3Fc",
                               "GET /streams/$all/next?embed=body accept=application/json",
                               "DELETE /streams/$scavenges-2",
                               "DELETE /streams/$scavenges",
                               "POST /streams/$scavenges type=application/vnd.vantry.event+json",
                           }));
  EXPECT_EQ(MaskEventId(server.Requests().back().body), kEvent);
}

TEST(ClearScavengeStreams, ARepeatedDeleteFailingAfterTheFirstRemovedTheStreamIsNoFailure) {
  FakeServer server;
  server.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({"$scavenges-1", "$scavenges-1"}))});
  server.On("DELETE", "/streams/$scavenges-1", {204, ""});
  server.On("DELETE", "/streams/$scavenges-1", {404, ""});
  server.On("DELETE", "/streams/$scavenges", {204, ""});
  server.On("POST", "/streams/$scavenges", {201, ""});
  auto r = ClearScavengeStreams(server);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(MaskLogDates(r.err),
            kWarning + Colored("[error] failed to delete stream $scavenges-1. details: HTTP error. Status: 404 Not Found") +
                "\n<date> [info] finished cleaning scavenge streams\n");
}

TEST(ClearScavengeStreams, EachRunWritesAFreshEventId) {
  FakeServer server;
  server.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({}))});
  server.On("DELETE", "/streams/$scavenges", {200, ""});
  server.On("POST", "/streams/$scavenges", {200, ""});
  ASSERT_EQ(ClearScavengeStreams(server).exitCode, 0);
  ASSERT_EQ(ClearScavengeStreams(server).exitCode, 0);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(MaskEventId(requests[5].body), kEvent);
  EXPECT_NE(requests[2].body, requests[5].body);
}

TEST(ClearScavengeStreams, Failures) {
  struct Case {
    std::string name;
    FakeResponse page, deleteIndex, post;
    std::string err;
    size_t requests;
  } cases[] = {
      {"page refused", {403, ""}, {204, ""}, {201, ""},
       "[error] failed to get the $all stream. details: HTTP error getting stream <url>/streams/$all?embed=body. HTTP status code 403 Forbidden", 1},
      {"page malformed", {200, R"({"links":[],"entries":[{"streamId":null}]})"}, {204, ""}, {201, ""},
       "[error] failed to get the $all stream. details: the feed page holds an entry whose \"streamId\" is not a text", 1},
      {"page loops", {200, FeedPage(Entries({}), "<url>/streams/$all")}, {204, ""}, {201, ""},
       "[error] failed to get the $all stream. details: the feed's next link leads back to a page already read: <url>/streams/$all?embed=body", 1},
      {"page leads away", {200, FeedPage(Entries({"$scavenges-1"}), "http://localhost:1/streams/$all/2")}, {204, ""}, {201, ""},
       "[error] failed to get the $all stream. details: the feed's next link leads away from the server: http://localhost:1/streams/$all/2?embed=body", 1},
      {"index delete refused", {200, FeedPage(Entries({}))}, {401, ""}, {201, ""},
       "[error] failed to delete $scavenges stream. details HTTP error. Status: 401 Unauthorized", 2},
      {"post refused", {200, FeedPage(Entries({}))}, {204, ""}, {204, ""},
       "[error] failed to post $scavengeInitialisedEvent to $scavenges stream. details HTTP error. Status: 204 No Content", 3},
  };
  for (auto c : cases) {
    FakeServer server;
    auto fill = [&](std::string s) {
      for (size_t at; (at = s.find("<url>")) != std::string::npos;) s.replace(at, 5, server.Url());
      return s;
    };
    c.page.body = fill(c.page.body);
    server.On("GET", "/streams/$all?embed=body", c.page);
    server.On("DELETE", "/streams/$scavenges", c.deleteIndex);
    server.On("POST", "/streams/$scavenges", c.post);
    auto r = ClearScavengeStreams(server);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, kWarning + Colored(fill(c.err)) + "\n") << c.name;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
  }
}

TEST(ClearScavengeStreams, SendingFailure) {
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto r = RunCli({"-serverurl", url, "admin", "clear_scavenge_streams"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind(kWarning + "\x1b[0;0m[error] failed to get the $all stream. details: ", 0), 0u) << r.err;
}
