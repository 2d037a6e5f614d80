#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {

RunResult Competing(const std::string& url, std::vector<std::string> args, RunOptions options = {}) {
  std::vector<std::string> all = {"-serverurl", url, "competing"};
  all.insert(all.end(), args.begin(), args.end());
  return RunCli(all, options);
}

std::string Err(const std::string& text) { return Colored(text) + "\n"; }

}  // namespace

TEST(CompetingSettings, SentAsTheBodyAndJudgedByEachCommandsStatuses) {
  std::string dir = MakeTempDir();
  const std::string fileBytes = "{\"maxRetryCount\": 3}\n\x01\xff trailing";
  WriteFile(dir + "/s.json", fileBytes);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string method, body;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"create", "-streamid", "s", "-subscription_name", "g", "-config", R"({"a":1})"}, 200, "PUT", R"({"a":1})", 0,
       "<date> [info] create competing consumers request issued successfully\n"},
      {{"create", "-streamid", "s", "-subscription_name", "g"}, 201, "PUT", "", 0,
       "<date> [info] create competing consumers request issued successfully\n"},
      {{"create", "-streamid", "s", "-subscription_name", "g", "-config", "@" + dir + "/s.json"}, 200, "PUT", fileBytes, 0,
       "<date> [info] create competing consumers request issued successfully\n"},
      {{"update", "-streamid", "s", "-subscription_name", "g", "-config", "@" + dir + "/s.json"}, 200, "POST", fileBytes, 0,
       "<date> [info] update competing consumers request issued successfully\n"},
      {{"update", "-streamid", "s", "-subscription_name", "g", "-config", "x"}, 201, "POST", "x", 1,
       Err("[error] update competing consumers request failed. HTTP Status: 201 Created")},
      {{"create", "-streamid", "s", "-subscription_name", "g", "-config", "@@x"}, 404, "PUT", "", 1,
       Err("[error] the file that contains the subscription config could not be found, please check that the supplied file path exists at @x")},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On(c.method, "/subscriptions/s/g", {c.status, ""});
    auto r = Competing(server.Url(), c.args);
    std::string name = c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(MaskLogDates(r.err), c.err) << name;
    auto requests = server.Requests();
    if (c.err.find("could not be found") != std::string::npos) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << name;
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, "/subscriptions/s/g");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, c.body) << name;
  }
}

TEST(CompetingSettings, RefusalShowsTheServersReason) {
  struct Case {
    std::string command;
    FakeResponse reply;
    std::string reason;
  } cases[] = {
      {"create", {400, R"({"reason":"Group 'g' already exists."})"}, "Group 'g' already exists."},
      {"update", {404, R"({"reason":"no such group","other":1})"}, "no such group"},
      {"create", {400, R"({"reason":5})"}, "5"},
      {"create", {400, "Bad Request: group exists", "text/plain"}, ""},
      {"create", {400, R"({"reason":null})"}, ""},
      {"create", {400, R"(["reason"])"}, ""},
      {"create", {409, ""}, ""},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On(c.command == "create" ? "PUT" : "POST", "/subscriptions/s/g", c.reply);
    auto r = Competing(server.Url(), {c.command, "-streamid", "s", "-subscription_name", "g", "-config", "{}"});
    EXPECT_EQ(r.exitCode, 1);
    std::string status = std::to_string(c.reply.status) + (c.reply.status == 400 ? " Bad Request" : c.reply.status == 404 ? " Not Found" : " Conflict");
    EXPECT_EQ(r.err, Err("[error] " + c.command + " competing consumers request failed. HTTP Status: " + status) +
                         (c.reason.empty() ? "" : Err("[error] Reason: " + c.reason)))
        << c.reply.body;
  }
}

TEST(CompetingSettings, SettingsFileThatCannotBeRead) {
  std::string dir = MakeTempDir();
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir, "Is a directory"},
#ifndef _WIN32
      // Linux's special files (Windows has none of them).
      {"/proc/self/mem", "Input/output error"},  // opens, then the first read fails
      {"/dev/zero", "the file is larger than 64 MiB, the most a value may hold"},
#endif
  };
  for (const auto& c : cases) {
    FakeServer server;
    auto r = Competing(server.Url(), {"update", "-streamid", "s", "-subscription_name", "g", "-config", "@" + c.path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] error reading " + c.path + ": " + c.error));
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST(Competing, RequiredOptionsAreReportedTogether) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create"}, "2 errors occurred:\n\t* streamid is a required field\n\t* subscription_name is a required field\n\n"},
      {{"create", "-subscription_name", "g", "-config", "{}"}, "1 error occurred:\n\t* streamid is a required field\n\n"},
      {{"update", "-streamid", "s"}, "2 errors occurred:\n\t* subscription_name is a required field\n\t* config is a required field\n\n"},
      {{"update", "-streamid", "s", "-subscription_name", "g"}, "1 error occurred:\n\t* config is a required field\n\n"},
      {{"delete", "-streamid=", "-subscription_name", "g"}, "1 error occurred:\n\t* streamid is a required field\n\n"},
      {{"list", "-subscription_name", "g"}, "streamid is required when specifying subscription_name"},
  };
  FakeServer server;
  for (const auto& c : cases) {
    auto r = Competing(server.Url(), c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Err(c.err)) << c.args[0];
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Competing, HelpTexts) {
  auto r = Competing("http://127.0.0.1:1", {"list", "-h"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Colored("Usage: list [options]\n\tList the subscriptions\nOptions\n  -streamid             The name of the "
                           "stream to list subscriptions for\n  -subscription_name    The name of the subscription to list") + "\n");
  r = Competing("http://127.0.0.1:1", {"delete", "-config", "x"});
  EXPECT_EQ(r.err, "flag provided but not defined: -config\n");
  EXPECT_EQ(r.out, Colored("Usage: delete [options]\n\tDelete an existing subscription\nOptions:\n  -streamid             The stream "
                           "the subscription to delete is subscribed to\n  -subscription_name    The name of the subscription group") + "\n");
  r = Competing("http://127.0.0.1:1", {"create", "--help"});
  EXPECT_EQ(r.out, Colored("Usage: create [options]\n\tCreate a new subscription\nOptions:\n  -streamid             The stream to "
                           "subscribe to\n  -subscription_name    The name of the subscription group\n  -config               The "
                           "settings to create the subscription with (Prefix with @ to load from file. e.g. @subscriptionConfig.json)") + "\n");
  r = Competing("http://127.0.0.1:1", {"update", "--help"});
  EXPECT_EQ(r.out, Colored("Usage: update [options]\n\tUpdate an existing subscription\nOptions:\n  -streamid             The stream "
                           "to update the subscription on\n  -subscription_name    The name of the subscription group to update\n  "
                           "-config               The settings to update the subscription with (Prefix with @ to load from file. "
                           "e.g. @subscriptionConfig.json)") + "\n");
}

TEST(CompetingDelete, Outcomes) {
  struct Case {
    FakeResponse reply;
    int exitCode;
    std::string err;
  } cases[] = {
      {{200, ""}, 0, "<date> [info] delete subscription request issued successfully\n"},
      {{404, "Subscription not found", "text/plain"}, 1,
       Err("[error] delete subscription request failed. HTTP Status: 404 Not Found") + Err("[error] Subscription not found")},
      {{204, ""}, 1, Err("[error] delete subscription request failed. HTTP Status: 204 No Content") + Err("[error] ")},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("DELETE", "/subscriptions/s/g", c.reply);
    auto r = Competing(server.Url(), {"delete", "-streamid", "s", "-subscription_name", "g"});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(MaskLogDates(r.err), c.err);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body, "");
    EXPECT_FALSE(server.Requests()[0].HasHeader("Content-Type"));
  }
}

TEST(Competing, SendingFailures) {
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"create", "-streamid", "s", "-subscription_name", "g"}, "[error] failed to issue create competing consumers request. details: "},
      {{"update", "-streamid", "s", "-subscription_name", "g", "-config", "{}"}, "[error] failed to issue update competing consumers request. details: "},
      {{"delete", "-streamid", "s", "-subscription_name", "g"}, "[error] failed to issue delete subscription request. details: "},
      {{"list"}, "[error] failed to issue list competing consumers request. details: "},
  };
  for (const auto& c : cases) {
    auto r = Competing(url, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("\x1b[0;0m" + c.prefix, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), c.prefix.size() + 12) << "the details are missing";
  }
}

const char* kListing = R"([
 {"groupName":"g1","eventStreamId":"s1","averageItemsPerSecond":0.5,"lastKnownEventNumber":999999,
  "lastProcessedEventNumber":9,"totalInFlightMessages":0,"connectionCount":2,"status":"Live","totalItemsProcessed":100},
 {"groupName":"group-two","eventStreamId":"stream","averageItemsPerSecond":1234567,"lastKnownEventNumber":-1,
  "lastProcessedEventNumber":-1,"totalInFlightMessages":3,"connectionCount":0,"status":"Paused","totalItemsProcessed":0.00001}
])";

TEST(CompetingList, RequestPathFollowsTheOptions) {
  struct Case {
    std::vector<std::string> options;
    std::string target;
  } cases[] = {
      {{}, "/subscriptions"},
      {{"-streamid", "s"}, "/subscriptions/s"},
      {{"-streamid", "s", "-subscription_name", "g"}, "/subscriptions/s/g/info"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", c.target, {200, "[]"});
    std::vector<std::string> args = {"-output", "json", "competing", "list"};
    args.insert(args.begin(), {"-serverurl", server.Url()});
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[]\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, c.target);
    EXPECT_FALSE(server.Requests()[0].HasHeader("Accept"));
  }
}

TEST(CompetingList, TextTableOfAllSubscriptions) {
  FakeServer server;
  server.On("GET", "/subscriptions", {200, kListing});
  auto r = Competing(server.Url(), {"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Group\t\tStream ID\tRate\t\tKnown Msgs\tCurrent Msgs\tIn Flight Msgs\t\tConnections\tStatus\t\t# of Msgs\n"
            "g1\t\ts1\t\t0.5\t\t1e+06\t\t10\t\t0\t\t\t2\t\tLive\t\t100\n"
            "group-two\tstream\t\t1.234567e+06\t0\t\t0\t\t3\t\t\t0\t\tPaused\t\t1e-05\n"
            "\n");
}

TEST(CompetingList, OneSubscriptionWithItsConfiguration) {
  FakeServer server;
  server.On("GET", "/subscriptions/s/g/info",
            {200, R"({"groupName":"g","eventStreamId":"s","averageItemsPerSecond":2,"lastKnownEventNumber":5,
                      "lastProcessedEventNumber":4,"totalInFlightMessages":1,"connections":[{},{}],"connectionCount":9,
                      "status":"Live","totalItemsProcessed":7,
                      "config":{"startFrom":0,"resolveLinktos":false,"namedConsumerStrategy":"RoundRobin",
                                "maxRetryCount":10,"extra":null}})"});
  auto r = Competing(server.Url(), {"list", "-streamid", "s", "-subscription_name", "g"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Group\t\tStream ID\tRate\tKnown Msgs\tCurrent Msgs\tIn Flight Msgs\t\tConnections\tStatus\t\t# of Msgs\n"
            "g\t\ts\t\t2\t6\t\t5\t\t1\t\t\t2\t\tLive\t\t7\n"
            "\n\nConfiguration\n\n"
            "extra\t\t\t\t<nil>\n"
            "maxRetryCount\t\t\t10\n"
            "namedConsumerStrategy\t\tRoundRobin\n"
            "resolveLinktos\t\t\tfalse\n"
            "startFrom\t\t\t0\n"
            "\n");
}

TEST(CompetingList, RawBodyUnlessTextAndAFailureInEverySettingOutside2xx) {
  struct Case {
    std::string output;
    FakeResponse reply;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {"TEXT", {200, kListing}, 0, std::string(kListing) + "\n", ""},
      {"text", {200, "Not JSON", "text/plain"}, 1, "",
       "[error] failed to parse competing consumers response as JSON. details: the server's reply is not valid JSON"},
      {"json", {404, "{\"message\": \"not found\"}\r\n"}, 1, "",
       "[error] list competing consumers request failed. HTTP Status: 404 Not Found"},
      {"json", {401, ""}, 1, "", "[error] list competing consumers request failed. HTTP Status: 401 Unauthorized"},
      {"text", {500, "[]"}, 1, "",
       "[error] list competing consumers request failed. HTTP Status: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/subscriptions", c.reply);
    auto r = RunCli({"-serverurl", server.Url(), "-output", c.output, "competing", "list"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.output;
    EXPECT_EQ(r.out, c.out) << c.output;
    EXPECT_EQ(r.err, c.err.empty() ? "" : Err(c.err)) << c.output;
  }
}

TEST(CompetingList, RepliesOfTheWrongShapeAreReported) {
  const std::string full = R"("groupName":"g","lastKnownEventNumber":1,"lastProcessedEventNumber":1)";
  struct Case {
    std::vector<std::string> options;
    std::string body, details;
  } cases[] = {
      {{}, "{}", "the reply is not a JSON array"},
      {{}, "[1]", "a subscription is not a JSON object"},
      {{}, R"([{"lastKnownEventNumber":"7","lastProcessedEventNumber":1}])", "\"lastKnownEventNumber\" is not a number"},
      {{}, R"([{"lastKnownEventNumber":1}])", "\"lastProcessedEventNumber\" is not a number"},
      {{"-streamid", "s", "-subscription_name", "g"}, "[]", "the reply is not a JSON object"},
      {{"-streamid", "s", "-subscription_name", "g"}, "{" + full + R"(,"connections":3,"config":{}})",
       "\"connections\" is not an array"},
      {{"-streamid", "s", "-subscription_name", "g"}, "{" + full + R"(,"connections":[],"config":[]})",
       "\"config\" is not an object"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/subscriptions*", {200, c.body});
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = Competing(server.Url(), args);
    EXPECT_EQ(r.exitCode, 1) << c.body;
    EXPECT_EQ(r.out, "") << c.body;
    EXPECT_EQ(r.err, Err("[error] failed to parse competing consumers response as JSON. details: " + c.details)) << c.body;
  }
}
