// The server client's guards: time limits, redirects, URLs in messages and paths as built.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "support/feed_support.h"
#include "support/backup_support.h"
#include "base/strings.h"
#include "support/fake_server.h"
#include "support/run_cli.h"
#include "web/client.h"

using namespace vantry;
using namespace vantry::test;

namespace {

constexpr const char* kSecret = "Pw-in-the-url";

std::string withUserInfo(const std::string& url) {
  return "http://admin:" + std::string(kSecret) + "@" + url.substr(std::string("http://").size());
}

std::string errorLine(const std::string& text) { return Colored(text) + "\n"; }

}  // namespace

// A node that accepts the connection and never answers must not hold a command forever.
TEST(ClientLimits, ASilentServerIsGivenUpWithItsNameAndTheStall) {
  int port = 0;
  int fd = BindLoopback(8, &port);  // listens, never accepts, never answers
  const std::string address = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string serverUrl, error;
  } cases[] = {
      {"http://admin:" + std::string(kSecret) + "@" + address,
       "the transfer with the server at http://" + address + " moved less than 1 KiB a second for 1 seconds"},
      // A TLS handshake that never completes counts against the connection's limit.
      {"https://" + address, "could not connect to the server at https://" + address + " within 1 seconds"},
  };
  for (const auto& c : cases) {
    Config config;
    config.ServerUrl = c.serverUrl;
    Client client(config, {.connectTimeoutSeconds = 1, .stallSeconds = 1});
    auto start = std::chrono::steady_clock::now();
    auto response = client.PerformRequest({.method = "GET", .url = c.serverUrl + "/admin/scavenge/current"});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.ok()) << c.serverUrl;
    EXPECT_EQ(response.message(), c.error);
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  close(fd);
}

// A node that sends a few bytes a second is never silent, and must not hold a command forever
// either.
TEST(ClientLimits, AServerThatTricklesIsGivenUpWithItsNameAndTheRate) {
  RawHttpServer trickle({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, '.')},
                        std::chrono::milliseconds(250));
  Config config;
  config.ServerUrl = trickle.Url();
  Client client(config, {.connectTimeoutSeconds = 1, .stallSeconds = 1});
  auto start = std::chrono::steady_clock::now();
  auto response = client.PerformRequest({.method = "GET", .url = trickle.Url() + "/admin/scavenge/current"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.message(),
            "the transfer with the server at " + trickle.Url() + " moved less than 1 KiB a second for 1 seconds");
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Redirects, OnlyGetAndHeadFollowThemAndOnlyToTheConfiguredServer) {
  FakeServer server, other;
  const std::string away = other.Url() + "/streams/$all?embed=body";
  other.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({"orders-prod"}))});
  other.On("DELETE", "/*", {204, ""});
  // Same server: followed, with the credentials.
  server.On("GET", "/users/", {302, "", "text/plain", {{"Location", "/users/?page=2"}}});
  server.On("GET", "/users/?page=2", {200, "[\"listed\"]"});
  // Another server: refused before anything is read from it.
  server.On("GET", "/streams/$all?embed=body", {302, "", "text/plain", {{"Location", away}}});
  server.On("GET", "/projection/p/state",
            {301, "", "text/plain", {{"Location", "http://eve:" + std::string(kSecret) + "@127.0.0.1:1/x"}}});
  // Writes: never followed, not even on the same server.
  server.On("DELETE", "/users/bob", {302, "", "text/plain", {{"Location", "/users/alice"}}});
  server.On("POST", "/users/", {307, "", "text/plain", {{"Location", "/users/again"}}});
  server.On("PUT", "/users/bob", {308, "", "text/plain", {{"Location", other.Url() + "/users/bob"}}});
  // A redirect without a location, or a 3xx that is no redirect, is a response like any other.
  server.On("POST", "/admin/shutdown", {302, ""});
  // A circle on the same server ends.
  server.On("GET", "/projection/loop/state", {302, "", "text/plain", {{"Location", "/projection/loop/state"}}});

  auto refused = [&](const std::string& status, const std::string& to, const std::string& why) {
    return "the server answered " + status + " with a redirect to " + to + ", which is not followed: " + why;
  };
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;  // err after masking the log dates
    std::vector<std::string> trace;
  } cases[] = {
      {{"-output", "json", "user", "list"}, 0, "[\"listed\"]\n", "", {"GET /users/", "GET /users/?page=2"}},
      {{"admin", "delete_streams", "-pattern", ".", "-y", "-noverify", "-fromall", "-hard"},
       1,
       Colored("Deleting streams matching regular expression: .") + "\n" +
           Colored("Reading stream names from $all, this may take a while...") + "\n",
       errorLine("[error] failed to get the $all stream. details: " +
                 refused("302 Found", away, "it leads away from the server")),
       {"GET /streams/$all?embed=body accept=application/json"}},
      {{"projections", "state", "-name", "p"}, 1, "",
       errorLine("[error] failed to issue projection state request. " + server.Url() +
                 "/projection/p/state\ndetails: " +
                 refused("301 Moved Permanently", "http://127.0.0.1:1/x", "it leads away from the server")),
       {"GET /projection/p/state"}},
      {{"-verbose", "projections", "state", "-name", "p"}, 1, "", "", {"GET /projection/p/state"}},
      {{"user", "delete", "-loginname", "bob"}, 1, "",
       errorLine("[error] failed to issue delete user request. details: " +
                 refused("302 Found", server.Url() + "/users/alice", "a DELETE request is never redirected")),
       {"DELETE /users/bob"}},
      {{"user", "add", "-loginname", "bob", "-password", "x", "-fullname", "Bob"}, 1, "",
       errorLine("[error] failed to issue add user request. details: " +
                 refused("307 Temporary Redirect", server.Url() + "/users/again",
                         "a POST request is never redirected")),
       {"POST /users/ type=application/json"}},
      {{"admin", "shutdown"}, 1, "", errorLine("[error] shutdown request failed. HTTP Status: 302 Found\n"),
       {"POST /admin/shutdown"}},
      {{"projections", "state", "-name", "loop"}, 1, "",
       errorLine("[error] failed to issue projection state request. " + server.Url() +
                 "/projection/loop/state\ndetails: " +
                 refused("302 Found", server.Url() + "/projection/loop/state", "it is redirect number 11")),
       std::vector<std::string>(11, "GET /projection/loop/state")},
  };
  for (const auto& c : cases) {
    auto before = server.Requests().size();
    std::vector<std::string> args = {"-serverurl", server.Url(), "-password", "pw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunCli(args);
    SCOPED_TRACE(Join(c.args, " "));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(MaskLogDates(r.err), c.err);
    }
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    std::vector<std::string> trace;
    auto requests = server.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      std::string line = requests[i].method + " " + requests[i].target;
      if (requests[i].HasHeader("Accept")) line += " accept=" + requests[i].Header("Accept");
      if (requests[i].HasHeader("Content-Type")) line += " type=" + requests[i].Header("Content-Type");
      trace.push_back(line);
      EXPECT_EQ(requests[i].Header("Authorization"), "Basic YWRtaW46cHc=") << line;  // admin:pw on every hop
    }
    EXPECT_EQ(trace, c.trace);
  }
  EXPECT_TRUE(other.Requests().empty());
}

// The request goes to the server named in the URL, but no line the tool writes shows the
// password (or the user) written into it.
TEST(UrlUserInfo, NeverShownInOutputLogsOrErrors) {
  FakeServer server;
  server.On("POST", "/admin/scavenge", {200, ""});
  server.On("GET", "/streams/$all?embed=body", {404, ""});
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  std::string root = MakeTempDir("userinfo");
  WriteTree(root + "/db", {{"chunk-000000.000000", ChunkBytes(0, "event", true)},
                           {"chaser.chk", Checkpoint(0)},
                           {"writer.chk", Checkpoint(0)},
                           {"index/indexmap", "indexmap"}});
  struct Case {
    std::string serverUrl;
    std::vector<std::string> args;
    std::string shows;  // in standard output or standard error
  } cases[] = {
      {server.Url(), {"-verbose", "admin", "scavenge"},
       "Sending scavenge request to '" + server.Url() + "/admin/scavenge'\n"},
      {server.Url(), {"-verbose", "admin", "scavenge"},
       "[verbose] request: &{Method:POST URL:" + server.Url() + "/admin/scavenge "},
      {closed, {"admin", "shutdown"},
       "[error] failed to issue shutdown request. details: POST \"" + closed + "/admin/shutdown\": "},
      {"http://admin:" + std::string(kSecret) + "@127.0.0.1:99999", {"admin", "shutdown"},
       "[error] failed to issue shutdown request. details: parse \"http://127.0.0.1:99999/admin/shutdown\": "},
      {server.Url(), {"admin", "delete_streams", "-pattern", "x", "-fromall"},
       "[error] failed to get the $all stream. details: HTTP error getting stream " + server.Url() +
           "/streams/$all?embed=body. HTTP status code 404 Not Found"},
      {closed, {"admin", "backup", "-databasesource", root + "/db", "-databasedestination", root + "/bk", "-y"},
       "[error] Failed to get scavenge status from " + closed + "/admin/scavenge/current. GET \"" + closed +
           "/admin/scavenge/current\": "},
  };
  for (const auto& c : cases) {
    const bool hasUserInfo = c.serverUrl.rfind("http://admin:", 0) == 0;
    std::vector<std::string> args = {"-serverurl", hasUserInfo ? c.serverUrl : withUserInfo(c.serverUrl)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunCli(args);
    std::string all = r.out + r.err;
    EXPECT_NE(all.find(c.shows), std::string::npos) << c.shows << "\n--- got:\n" << all;
    EXPECT_EQ(all.find(kSecret), std::string::npos) << all;
    EXPECT_EQ(all.find("admin:"), std::string::npos) << all;
  }
}

// Every name addresses itself: "." and ".." are sent as names, not resolved into other paths.
TEST(DotSegments, NamesAreSentAsBuilt) {
  FakeServer server;
  server.On("GET", "/streams/$all?embed=body", {200, FeedPage(Entries({".", "..", "a/../b"}))});
  server.On("DELETE", "/streams/*", {204, ""});
  server.On("DELETE", "/users/*", {200, ""});
  auto r = RunCli(
      {"-serverurl", server.Url(), "admin", "delete_streams", "-pattern", ".", "-y", "-noverify", "-fromall"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunCli({"-serverurl", server.Url(), "user", "delete", "-loginname", "../streams/orders"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunCli({"-serverurl", server.Url(), "user", "delete", "-loginname", "./x/."});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> targets;
  for (const auto& request : server.Requests()) targets.push_back(request.method + " " + request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /streams/$all?embed=body",
                         "DELETE /streams/%2E",
                         "DELETE /streams/%2E%2E",
                         "DELETE /streams/a%2F..%2Fb",
                         "DELETE /users/%2E%2E/streams/orders",
                         "DELETE /users/%2E/x/%2E",
                     }));
}
