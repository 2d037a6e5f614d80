#include <gtest/gtest.h>

#include "support/feed_support.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {

const char* kJson = "application/json";
const char* kAtom = "application/vnd.vantry.atom+json";

std::string Info(const std::string& text) { return Colored(text) + "\n"; }
std::string Out(const std::string& text) { return Colored(text, 34) + "\n"; }
std::string Prompt(const std::string& text) { return Colored(text, 34) + " "; }

RunResult DeleteStreams(const FakeServer& server, std::vector<std::string> options, std::string input = "") {
  std::vector<std::string> args = {"-serverurl", server.Url(), "admin", "delete_streams"};
  args.insert(args.end(), options.begin(), options.end());
  return RunCli(args, {.stdinText = std::move(input)});
}

void RunningStreamsProjection(FakeServer& server) {
  server.On("GET", "/projection/$streams/statistics", {200, R"({"projections":[{"status":"Running"}]})"});
  server.On("GET", "/streams/$streams", {200, "{}"});
}

}  // namespace

TEST(DeleteStreams, ListsEachMatchingNameOnceFromStreamsAcrossPages) {
  FakeServer server;
  RunningStreamsProjection(server);
  server.On("GET", "/streams/$streams?embed=body",
            {200, FeedPage(Entries({"test-1", "other", "test-2", "test-1", "xtest-9"}),
                           server.Url() + "/streams/$streams/20/backward/20")});
  server.On("GET", "/streams/$streams/20/backward/20?embed=body", {200, FeedPage(Entries({"test-3", "test-2"}))});
  server.On("GET", "/streams/test-1", {200, "{}"});
  server.On("GET", "/streams/test-2", {200, "{}"});
  server.On("GET", "/streams/test-3", {404, ""});

  auto r = DeleteStreams(server, {"-pattern", "^test-", "-list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Info("Listing streams matching regular expression: ^test-") +
                       Info("Reading stream names from $streams") + Out("test-1") + Out("test-2") +
                       Out("\nProcessed 2 streams, 0 deleted"));
  EXPECT_EQ(Trace(server), (std::vector<std::string>{
                               "GET /projection/$streams/statistics accept=" + std::string(kJson),
                               "GET /streams/$streams accept=" + std::string(kAtom),
                               "GET /streams/$streams?embed=body accept=" + std::string(kJson),
                               "GET /streams/test-1 accept=" + std::string(kAtom),
                               "GET /streams/test-2 accept=" + std::string(kAtom),
                               "GET /streams/$streams/20/backward/20?embed=body accept=" + std::string(kJson),
                               "GET /streams/test-3 accept=" + std::string(kAtom),
                           }));
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic YWRtaW46");
}

TEST(DeleteStreams, AsksUntilTheAnswerIsExactAndExitStopsPaging) {
  FakeServer server;
  server.On("GET", "/streams/$all?embed=body",
            {200, FeedPage(Entries({"a-1", "a-2", "a-3"}), server.Url() + "/streams/$all/p2")});
  server.On("GET", "/streams/$all/p2?embed=body", {200, FeedPage(Entries({"a-4", "a-5"}), server.Url() + "/p3")});
  server.On("DELETE", "/streams/a-1", {204, ""});
  server.On("DELETE", "/streams/a-3", {500, ""});

  auto r = DeleteStreams(server, {"-pattern", "a-", "-fromall", "-noverify"}, "Y\nyes\ny \ny\nn\ny\nexit\n");
  // a-3 could not be deleted.
  EXPECT_EQ(r.exitCode, 1);
  auto prompt = [](const std::string& name) { return Prompt("\nSoft delete stream " + name + "? [y/n/exit]"); };
  EXPECT_EQ(r.out, Info("Deleting streams matching regular expression: a-") +
                       Info("Reading stream names from $all, this may take a while...") + prompt("a-1") +
                       prompt("a-1") + prompt("a-1") + prompt("a-1") + Out("Success!") + prompt("a-2") +
                       prompt("a-3") + prompt("a-4") + Info("Exit requested") + Out("\nProcessed 4 streams, 1 deleted"));
  EXPECT_EQ(r.err, Colored("[error] failed to delete stream a-3. details: HTTP error. Status: 500 Internal Server Error") + "\n");
  EXPECT_EQ(Trace(server), (std::vector<std::string>{
                               "GET /streams/$all?embed=body accept=" + std::string(kJson),
                               "DELETE /streams/a-1",
                               "DELETE /streams/a-3",
                               "GET /streams/$all/p2?embed=body accept=" + std::string(kJson),
                           }));
}

TEST(DeleteStreams, EndOfInputEndsTheRunAsExit) {
  FakeServer server;
  server.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({"a-1", "a-2"}), server.Url() + "/p2")});
  auto r = DeleteStreams(server, {"-pattern", "a", "-fromall", "-noverify"}, "maybe\n");
  // The stream was left undecided and an error was reported.
  EXPECT_EQ(r.exitCode, 1);
  std::string prompt = Prompt("\nSoft delete stream a-1? [y/n/exit]");
  EXPECT_EQ(r.out, Info("Deleting streams matching regular expression: a") +
                       Info("Reading stream names from $all, this may take a while...") + prompt + prompt +
                       Info("Exit requested") + Out("\nProcessed 1 streams, 0 deleted"));
  EXPECT_EQ(r.err, Colored("[error] failed to obtain input. details: EOF") + "\n");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(DeleteStreams, AutoYesHardDeletesWholeEncodedNames) {
  FakeServer server;
  server.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({"$sys", "a/b?c#d%e f", "plain"}))});
  server.On("DELETE", "/streams/$sys", {204, ""});
  server.On("DELETE", "/streams/a%2Fb%3Fc%23d%25e%20f", {200, ""});
  server.On("DELETE", "/streams/plain", {404, ""});

  auto r = DeleteStreams(server, {"-pattern", ".", "-system", "-y", "-hard", "-noverify"});
  // The run goes on past the failed deletion and still ends as failed.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Info("Deleting streams matching regular expression: .") +
                       Info("Reading stream names from $all (since -system was specified), this may take a while...") +
                       Out("\nHard deleting stream: $sys") + Out("Success!") +
                       Out("\nHard deleting stream: a/b?c#d%e f") + Out("Success!") +
                       Out("\nHard deleting stream: plain") + Out("\nProcessed 3 streams, 2 deleted"));
  EXPECT_EQ(r.err, Colored("[error] failed to delete stream plain. details: HTTP error. Status: 404 Not Found") + "\n");
  EXPECT_EQ(Trace(server), (std::vector<std::string>{
                               "GET /streams/$all?embed=body accept=" + std::string(kJson),
                               "DELETE /streams/$sys hard=true",
                               "DELETE /streams/a%2Fb%3Fc%23d%25e%20f hard=true",
                               "DELETE /streams/plain hard=true",
                           }));
}

TEST(DeleteStreams, SystemStreamsOnlyWithSystemAndFailedChecksAreRepeated) {
  struct Case {
    std::vector<std::string> options;
    std::string listed;
    std::vector<std::string> existenceChecks;
  } cases[] = {
      {{"-fromall"}, Out("sys-here"), {"/streams/s-gone", "/streams/s-gone", "/streams/sys-here"}},
      {{"-system"}, Out("$sys") + Out("sys-here"), {"/streams/$sys", "/streams/s-gone", "/streams/s-gone", "/streams/sys-here"}},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({"$sys", "s-gone", "s-gone", "sys-here", "sys-here"}))});
    server.On("GET", "/streams/$sys", {200, ""});
    server.On("GET", "/streams/sys-here", {200, ""});
    std::vector<std::string> options = {"-pattern", "s", "-list"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    auto r = DeleteStreams(server, options);
    EXPECT_EQ(r.exitCode, 0);
    std::string out = r.out.substr(r.out.find("\n", r.out.find("Reading")) + 1);
    EXPECT_EQ(out, c.listed + Out("\nProcessed " + std::to_string(c.existenceChecks.size() - 2) + " streams, 0 deleted"));
    std::vector<std::string> checks;
    for (const auto& req : server.Requests())
      if (req.Header("Accept") == kAtom) checks.push_back(req.target);
    EXPECT_EQ(checks, c.existenceChecks);
  }
}

TEST(DeleteStreams, SourceFollowsOptionsAndTheStreamsProjection) {
  const std::string fast = "Reading stream names from $streams";
  const std::string slow = "Reading stream names from $all, this may take a while... For faster deletions, please run the $streams projection";
  struct Case {
    std::string name;
    std::vector<std::string> options;
    FakeResponse stats;
    int streamsStatus;
    std::string source, reading, err;
  } cases[] = {
      {"fromall wins", {"-fromall", "-fromstreams", "-system"}, {200, ""}, 200, "$all", "Reading stream names from $all, this may take a while...", ""},
      {"fromstreams", {"-fromstreams", "-system"}, {200, ""}, 200, "$streams", fast, ""},
      {"running", {}, {200, R"({"projections":[{"status":"Running"},{"status":"Stopped"}]})"}, 200, "$streams", fast, ""},
      {"running, no stream", {}, {200, R"({"projections":[{"status":"Running"}]})"}, 404, "$all", slow, ""},
      {"stopped", {}, {200, R"({"projections":[{"status":"Stopped"}]})"}, 200, "$all", slow, ""},
      {"case matters", {}, {200, R"({"projections":[{"status":"running"}]})"}, 200, "$all", slow, ""},
      {"no projections", {}, {200, R"({"projections":[]})"}, 200, "$all", slow, ""},
      {"not objects", {}, {200, R"({"projections":[7]})"}, 200, "$all", slow, ""},
      {"refused", {}, {503, ""}, 200, "$all", slow,
       "HTTP error reading the $streams projection stats. HTTP status code 503 Service Unavailable"},
      {"not json", {}, {200, "[1]"}, 200, "$all", slow,
       "[error] failed to parse JSON response from $streams projection stats. details: the server's reply is not a JSON object"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/projection/$streams/statistics", c.stats);
    server.On("GET", "/streams/$streams", {c.streamsStatus, ""});
    server.On("GET", "/streams/" + c.source + "?embed=body", {200, FeedPage(Entries({}))});
    std::vector<std::string> options = {"-pattern", "x"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    auto r = DeleteStreams(server, options);
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.out, Info("Deleting streams matching regular expression: x") + Info(c.reading) +
                         Out("\nProcessed 0 streams, 0 deleted")) << c.name;
    EXPECT_EQ(r.err, c.err.empty() ? "" : Colored(c.err) + "\n") << c.name;
    EXPECT_EQ(server.Requests().back().target, "/streams/" + c.source + "?embed=body") << c.name;
  }
}

TEST(DeleteStreams, StatisticsSendingFailureFallsBackToAll) {
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto r = RunCli({"-serverurl", url, "admin", "delete_streams", "-pattern", "x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("\x1b[0;0m[error] failed to read the $streams projection stats. details: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\x1b[0;0m[error] failed to get the $all stream. details: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Processed"), std::string::npos);
}

TEST(DeleteStreams, PatternChecks) {
  FakeServer server;
  auto r = DeleteStreams(server, {"-list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Colored("1 error occurred:\n\t* pattern is a required field\n\n") + "\n");
  EXPECT_EQ(r.out, "");

  r = DeleteStreams(server, {"-pattern", "a(b"});
  // The exit code -1: Linux keeps its low byte, Windows all 32 bits.
#ifdef _WIN32
  EXPECT_EQ(r.exitCode, -1);
#else
  EXPECT_EQ(r.exitCode, 255);
#endif
  EXPECT_EQ(r.err, Colored("Invalid regular expression: a(b") + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(server.Requests().empty());

  r = RunCli({"-serverurl", "http://host:99999", "admin", "delete_streams", "-pattern", "a"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("\x1b[0;0m[error] invalid server URL. details: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(DeleteStreams, PagesThatCannotBeReadEndTheRun) {
  struct Case {
    std::string name;
    FakeResponse page;
    int exitCode;
    std::string details;
  } cases[] = {
      {"refused", {404, ""}, 1, "HTTP error getting stream <url>/streams/$all?embed=body. HTTP status code 404 Not Found"},
      {"not json", {200, "<feed/>"}, 1, "the server's reply is not valid JSON"},
      {"not an object", {200, "[]"}, 1, "the server's reply is not a JSON object"},
      {"no links", {200, R"({"entries":[]})"}, 1, "the feed page has no \"links\" array"},
      {"entries not array", {200, R"({"links":[],"entries":{}})"}, 1, "the feed page has no \"entries\" array"},
      {"entry not object", {200, R"({"links":[],"entries":[{"streamId":"a"},"b"]})"}, 1,
       "the feed page holds an entry that is not an object"},
      {"link not object", {200, R"({"links":[1],"entries":[{"streamId":"a-1"}]})"}, 1, "the feed page holds a link that is not an object"},
      {"next without uri", {200, R"({"links":[{"relation":"next"}],"entries":[{"streamId":"a-1"}]})"}, 1, "the feed page's next link has no uri"},
      {"streamId not text", {200, R"({"links":[],"entries":[{"streamId":"a"},{"streamId":5}]})"}, 1,
       "the feed page holds an entry whose \"streamId\" is not a text"},
      {"next link loops", {200, FeedPage(Entries({}), "<url>/streams/$all")}, 1,
       "the feed's next link leads back to a page already read: <url>/streams/$all?embed=body"},
      {"next link malformed", {200, FeedPage(Entries({}), "<url>/%zz")}, 1, "invalid URL escape \"%zz\""},
      {"next link to another server", {200, FeedPage(Entries({"a-1"}), "http://localhost:1/streams/$all/2")}, 1,
       "the feed's next link leads away from the server: http://localhost:1/streams/$all/2?embed=body"},
  };
  // A page is refused whole: nothing on it is deleted.
  for (auto c : cases) {
    FakeServer server;
    auto fill = [&](std::string s) {
      for (size_t at; (at = s.find("<url>")) != std::string::npos;) s.replace(at, 5, server.Url());
      return s;
    };
    c.page.body = fill(c.page.body);
    server.On("GET", "/streams/$all?embed=body", c.page);
    auto r = DeleteStreams(server, {"-pattern", "a", "-fromall", "-y", "-noverify"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.err, Colored("[error] failed to get the $all stream. details: " + fill(c.details)) + "\n") << c.name;
    EXPECT_EQ(r.out, Info("Deleting streams matching regular expression: a") +
                         Info("Reading stream names from $all, this may take a while...")) << c.name;
    for (const auto& req : server.Requests()) EXPECT_EQ(req.method, "GET") << c.name;
  }
}

TEST(DeleteStreams, AFeedGoingRoundInACircleEnds) {
  FakeServer server;
  // p1 -> p2 -> p3 -> p1 ...: each name is offered once however often the circle is walked.
  server.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({"a-0"}), server.Url() + "/p1")});
  for (int i = 1; i <= 3; ++i)
    server.On("GET", "/p" + std::to_string(i) + "?embed=body",
              {200, FeedPage(Entries({"a-" + std::to_string(i)}), server.Url() + "/p" + std::to_string(i % 3 + 1))});
  auto r = DeleteStreams(server, {"-pattern", "a", "-fromall", "-list", "-noverify"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("details: the feed's next link leads back to a page already read: " + server.Url() + "/p"),
            std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Processed"), std::string::npos);
  EXPECT_LT(server.Requests().size(), 12u);
}

TEST(StreamCommands, HelpTexts) {
  struct Case {
    std::string command, help;
  } cases[] = {
      {"delete_streams",
       "Usage: delete_streams [options]\n\t  Deletes streams matching the specified regular expression\n\tOptions:\n\t  -pattern"
       "            Regular expression that the streams must match\n\t  -list               Only list the streams matching "
       "the pattern, do not delete them\n\t  -fromall            Force read stream names from $all\n\t  -fromstreams        "
       "Force read stream names from $streams\n\t  -noverify           Does not verify if the stream exists (faster)\n\t  "
       "\n\t   USE THE FOLLOWING OPTIONS WITH CAUTION!\n\t  -hard               Hard delete the streams (Default: soft "
       "delete)\n\t  -system             Include system streams (starting with $) for deletion\n\t  -y                  "
       "Automatically confirm prompt to delete a stream"},
      {"calculate_stream_size",
       "Usage: calculate_stream_size [options]\n  Calculates the size on disk of the given stream\nOptions:\n  -streamname"
       "                 Stream Name"},
      {"clear_scavenge_streams", "Usage: clear_scavenge_streams\n   Deletes all the scavenge history streams"},
  };
  for (const auto& c : cases) {
    auto r = RunCli({"admin", c.command, "--help"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Colored(c.help) + "\n") << c.command;
  }
  auto r = RunCli({"admin", "delete_streams", "-pattern"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "flag needs an argument: -pattern\n");
}
