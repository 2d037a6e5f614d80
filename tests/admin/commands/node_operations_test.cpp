/*
 * Runs the program's admin commands against local HTTP servers and checks what the operator and
 * the server get to see. A test scripts the server's answer first, then runs the program, and last
 * compares the exit code, standard output, standard error and the recorded requests. Fixed texts
 * are compared whole; masked dates and prefix checks cover the parts that vary between runs.
 */
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {
const std::string kScavengeHelp =
    "Usage: scavenge\n\tSchedule a scavenge on Vantry\nOptions:\n  -startfromchunk\tThe chunk number to start the "
    "scavenge from\n  -threads\t\tThe number of threads to use for the scavenge operation";
}

// Zero counts as not given: with -startfromchunk 0 both the query item and the "start from" line
// are left out, while -1 is sent as it stands. Integers may be hexadecimal or hold underscores, so
// 0x10 arrives as 16 and 1_000 as 1000.
TEST(Scavenge, QueryItemsFollowTheOptionsGiven) {
  struct Case {
    std::vector<std::string> options;
    std::string target;
    std::string startLine;
  } cases[] = {
      {{}, "/admin/scavenge", ""},
      {{"-threads", "2"}, "/admin/scavenge?threads=2", ""},
      {{"-startfromchunk", "5", "-threads", "2"}, "/admin/scavenge?startFromChunk=5&threads=2", "start from: 5\n"},
      {{"-startfromchunk", "-1"}, "/admin/scavenge?startFromChunk=-1", "start from: -1\n"},
      {{"-startfromchunk", "0"}, "/admin/scavenge", ""},
      {{"-threads", "0x10"}, "/admin/scavenge?threads=16", ""},
      {{"-threads=1_000"}, "/admin/scavenge?threads=1000", ""},
  };
  for (const auto& c : cases) {
    // A server per case keeps the count of one request below tied to this run alone.
    FakeServer server;
    server.On("POST", c.target, {200, ""});
    std::vector<std::string> args = {"-serverurl", server.Url(), "admin", "scavenge"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << c.target << r.err;
    EXPECT_EQ(r.out, c.startLine + "Sending scavenge request to '" + server.Url() + c.target + "'\n");
    EXPECT_EQ(MaskLogDates(r.err), "<date> [info] scavenge request issued successfully\n");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    EXPECT_FALSE(requests[0].HasHeader("Accept"));
    EXPECT_FALSE(requests[0].HasHeader("Expect"));
    EXPECT_EQ(requests[0].Header("User-Agent"), "vantry-cli/1.11.0");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWRtaW46");  // admin and no password
  }
}

TEST(Scavenge, BadIntegerPrintsMessageAndHelp) {
  // The value is refused while the options are parsed: standard error holds the parse message and
  // no complaint about the connection.
  auto r = RunCli({"-serverurl", "http://127.0.0.1:1", "admin", "scavenge", "-threads", "abc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "invalid value \"abc\" for flag -threads: parse error\n");
  EXPECT_EQ(r.out, Colored(kScavengeHelp) + "\n");
}

TEST(NodeOperations, RefusedStatusIsReportedWithTrailingEmptyLine) {
  struct Case {
    std::string command, target, name;
  } cases[] = {
      {"shutdown", "/admin/shutdown", "shutdown"},
      {"merge_indexes", "/admin/mergeindexes", "merge indexes"},
      {"scavenge", "/admin/scavenge", "scavenge"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("POST", c.target, {401, ""});
    auto r = RunCli({"-serverurl", server.Url(), "-username", "ops", "-password", "s3cr3t", "admin", c.command});
    EXPECT_EQ(r.exitCode, 1);
    // The message's own newline sits inside the colour codes and a second one follows them, which
    // makes the empty line.
    EXPECT_EQ(r.err, Colored("[error] " + c.name + " request failed. HTTP Status: 401 Unauthorized\n") + "\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic b3BzOnMzY3IzdA==");
  }
}

TEST(NodeOperations, ReasonPhraseIsShownAsReceived) {
  // The usual phrase for 503 is "Service Unavailable". Sending another one as raw bytes shows that
  // the text is taken from the status line and not from a table of codes.
  RawHttpServer server({"HTTP/1.1 503 Node Is Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  auto r = RunCli({"-serverurl", server.Url(), "admin", "shutdown"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Colored("[error] shutdown request failed. HTTP Status: 503 Node Is Busy\n") + "\n");
}

TEST(NodeOperations, RefusedConnectionIsASendingError) {
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto r = RunCli({"-serverurl", url, "admin", "merge_indexes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 is a prefix test; the details that follow are left open.
  EXPECT_EQ(r.err.rfind("\x1b[0;0m[error] failed to issue merge indexes request. details: ", 0), 0u) << r.err;
}

TEST(NodeOperations, UndefinedOptionAndHelp) {
  auto r = RunCli({"admin", "merge_indexes", "-x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "flag provided but not defined: -x\n");
  EXPECT_EQ(r.out, Colored("Usage: mergeindexes\n\tManually merge indexes of Vantry") + "\n");
  r = RunCli({"admin", "shutdown", "--help"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Colored("Usage: shutdown\n\tShutdown the Vantry instance") + "\n");
}

TEST(Client, VerboseLogsTwoLinesWithoutSecrets) {
  FakeServer server;
  server.On("POST", "/admin/shutdown", {200, ""});
  auto r = RunCli({"-serverurl", server.Url(), "-password", "hunter2", "-verbose", "admin", "shutdown"});
  EXPECT_EQ(r.exitCode, 0);
  std::string err = MaskLogDates(r.err);
  // The base64 text searched for below fits because the default user name and its colon are six
  // bytes, two full base64 groups, so the password starts a new group. A user name of another
  // length could shift the encoding, and the check would then pass without testing anything.
  EXPECT_EQ(err.find("hunter2"), std::string::npos);
  EXPECT_EQ(err.find("aHVudGVyMg"), std::string::npos);  // nor its base64 form
  EXPECT_EQ(err.rfind("<date> [verbose] request: &{Method:POST URL:" + server.Url() + "/admin/shutdown ", 0), 0u) << err;
  EXPECT_NE(err.find("\n<date> [verbose] got response: &{Status:200 OK StatusCode:200 "), std::string::npos) << err;
  EXPECT_NE(err.find("\n<date> [info] shutdown request issued successfully\n"), std::string::npos) << err;

  std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  r = RunCli({"-serverurl", closed, "-verbose", "admin", "shutdown"});
  EXPECT_NE(MaskLogDates(r.err).find("<date> [verbose] got response: <nil>\n"), std::string::npos) << r.err;
}

TEST(Client, CertificateVerificationAndInsecure) {
  FakeServer server(FakeServer::Tls::On);
  server.On("POST", "/admin/shutdown", {200, ""});
  auto r = RunCli({"-serverurl", server.Url(), "admin", "shutdown"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("\x1b[0;0m[error] failed to issue shutdown request. details: ", 0), 0u) << r.err;
  // The handshake fails before any HTTP is sent, so the server has nothing to record.
  EXPECT_TRUE(server.Requests().empty());

  r = RunCli({"-serverurl", server.Url(), "-insecure", "admin", "shutdown"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(MaskLogDates(r.err), "<date> [info] shutdown request issued successfully\n");
  // Both runs used this server, so a total of one also confirms that the first run sent nothing.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Client, MalformedServerUrlIsNeverSent) {
  // A port above 65535, a scheme other than http or https, an empty host, and a percent sign
  // without two hex digits.
  for (const std::string url : {"http://127.0.0.1:99999", "ftp://127.0.0.1", "http://", "http://host/%zz"}) {
    auto r = RunCli({"-serverurl", url, "admin", "shutdown"});
    EXPECT_EQ(r.exitCode, 1) << url;
    EXPECT_EQ(r.err.rfind("\x1b[0;0m[error] failed to issue shutdown request. details: ", 0), 0u) << r.err;
  }
}
