/*
 * Runs the program's projections commands as a user would and compares exit code, both output
 * streams and the HTTP requests that reached a scripted server. A shared table pairs the arguments
 * of the single-request commands with the request each must send, and the tests for accepted and
 * refused replies draw on it. Other tests cover failures to connect, missing options, help texts,
 * where a new projection's query comes from, and how replies are printed. Most cases start a
 * server of their own, so one case's requests never count in another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_server.h"
#include "support/leaf_cases.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {

// Puts the server option and the command group in front of a command's own arguments. It works on
// a copy, so the rows of the shared tables stay as they are for the next test.
std::vector<std::string> withServer(const std::string& url, std::vector<std::string> args) {
  args.insert(args.begin(), {"-serverurl", url, "projections"});
  return args;
}


// Shared by two tests: it is the help text of "new", and also what "new" prints on standard output
// when it refuses a projection type.
const std::string kNewHelp =
    "Usage: new [options]\n\tCreate a new projection\nOptions:\n  -name\t\t\t\t\tThe projection name\n  "
    "-type\t\t\t\t\tType of projection ([o]netime, [c]ontinuous, [t]ransient)\n  -query\t\t\t\tThe projection query "
    "(Prefix with @ to load from file. e.g. @projectionquery.json)";

// A command's arguments and the one request they must lead to. The refused-status test picks rows
// of the table below by index (0 is new, 3 enable, 4 disable, 5 delete), so a row put in before
// those would change what it tests.
struct Exchange {
  std::vector<std::string> args;
  std::string method, target, body;
  bool json;  // sent with "Content-Type: application/json"
  // How the command calls itself in its messages, as in "enable projection request issued
  // successfully".
  std::string name;
};

// The single-request leaves, each with the request it must send.
const Exchange kExchanges[] = {
    {{"new", "-name", "p1", "-type", "c", "-query", "fromAll().when({})"},
     "POST", "/projections/continuous?name=p1&enabled=true", "fromAll().when({})", true, "new projection"},
    {{"new", "-name", "p1", "-type", "o", "-query", "q"},
     "POST", "/projections/onetime?name=p1&enabled=true", "q", true, "new projection"},
    {{"new", "-name", "p1", "-type", "t", "-query", "q"},
     "POST", "/projections/transient?name=p1&enabled=true", "q", true, "new projection"},
    {{"enable", "-name", "p1"}, "POST", "/projection/p1/command/enable", "", true, "enable projection"},
    {{"disable", "-name", "p1"}, "POST", "/projection/p1/command/disable", "", true, "disable projection"},
    {{"delete", "-name", "p1"},
     "DELETE", "/projection/p1?deleteStateStream=true&deleteCheckpointStream=true", "", false, "delete projection"},
    {{"delete", "-name", "p1", "-deletestatestream=false"},
     "DELETE", "/projection/p1?deleteStateStream=false&deleteCheckpointStream=true", "", false, "delete projection"},
    {{"delete", "-name", "p1", "-deletecheckpointstream=0", "-deletestatestream=F"},
     "DELETE", "/projection/p1?deleteStateStream=false&deleteCheckpointStream=false", "", false, "delete projection"},
};

}  // namespace

// The reply's body must not appear anywhere: standard output stays empty and the log holds just
// the success line. Exactly one request may arrive, with target and query as listed, so
// -deletecheckpointstream=0 and -deletestatestream=F must both reach the server spelt as false.
TEST(ProjectionCommands, AcceptedRequestLogsOneSuccessLine) {
  for (const auto& c : kExchanges) {
    FakeServer server;
    server.On(c.method, c.target, {200, "ignored"});
    auto r = RunCli(withServer(server.Url(), c.args));
    EXPECT_EQ(r.exitCode, 0) << c.target << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(MaskLogDates(r.err), "<date> [info] " + c.name + " request issued successfully\n");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.target;
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body);
    // Enable and disable announce JSON although their body is empty. Delete announces nothing, and
    // its header reads as an empty string here.
    EXPECT_EQ(requests[0].Header("Content-Type"), c.json ? "application/json" : "") << c.target;
    EXPECT_FALSE(requests[0].HasHeader("Accept"));
    // No row passes credentials, yet each request must carry this header.
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWRtaW46");
  }
}

// The commands differ in what they show of a refused reply. New adds a "Reason:" line, but only if
// there is a body, so the 409 case has one line and the 400 case two. Enable and disable keep the
// body to themselves. List does too, and has its line break inside the colouring instead of after
// it.
TEST(ProjectionCommands, RefusedStatusReportsAndShowsWhatEachCommandShows) {
  struct Case {
    Exchange exchange;
    int status;
    std::string body;
    std::string err;
  } cases[] = {
      {kExchanges[0], 409, "", Colored("[error] new projection request failed. HTTP Status: 409 Conflict") + "\n"},
      {kExchanges[0], 400, "bad query",
       Colored("[error] new projection request failed. HTTP Status: 400 Bad Request") + "\n" +
           Colored("[error] Reason: bad query") + "\n"},
      // Only 200 counts for enable and disable.
      {kExchanges[3], 201, "body not shown",
       Colored("[error] enable projection request failed. HTTP Status: 201 Created") + "\n"},
      {kExchanges[4], 500, "body not shown",
       Colored("[error] disable projection request failed. HTTP Status: 500 Internal Server Error") + "\n"},
      // delete always shows the body, even an empty one.
      {kExchanges[5], 404, "",
       Colored("[error] delete projection request failed. HTTP Status: 404 Not Found") + "\n" + Colored("[error] ") +
           "\n"},
      {kExchanges[5], 404, "no such projection",
       Colored("[error] delete projection request failed. HTTP Status: 404 Not Found") + "\n" +
           Colored("[error] no such projection") + "\n"},
      {{{"list"}, "GET", "/projections/any", "", false, "list projections"}, 500, "{}",
       Colored("[error] list projections request failed. HTTP Status: 500 Internal Server Error\n") + "\n"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    // The reply is marked as plain text, and the body is still shown by the commands that show
    // one.
    server.On(c.exchange.method, c.exchange.target, {c.status, c.body, "text/plain"});
    auto r = RunCli(withServer(server.Url(), c.exchange.args));
    EXPECT_EQ(r.exitCode, 1) << c.exchange.target;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The counterpart of the enable case above: 201 is a success for new, while enable reports it as a
// failed request.
TEST(ProjectionCommands, NewAnswered201Succeeds) {
  FakeServer server;
  server.On("POST", "/projections/continuous?name=p1&enabled=true", {201, ""});
  auto r = RunCli(withServer(server.Url(), kExchanges[0].args));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(MaskLogDates(r.err), "<date> [info] new projection request issued successfully\n");
}

// With nobody listening, each command must exit with 1 and say what it was trying to do. The
// wording is not uniform: status, state and result name the URL and put the details on a line of
// their own, and has_stalled and restore_checkpoint say what they failed to read.
TEST(ProjectionCommands, SendingFailureMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string start;  // the URL is filled in below where the message carries it
  } cases[] = {
      {kExchanges[0].args, "[error] failed to issue new projection request. details: "},
      {{"list"}, "[error] failed to issue list projections request. details: "},
      {{"enable", "-name", "p"}, "[error] failed to issue enable projection request. details: "},
      {{"disable", "-name", "p"}, "[error] failed to issue disable projection request. details: "},
      {{"delete", "-name", "p"}, "[error] failed to issue delete projection request. details: "},
      {{"status", "-name", "p"}, "[error] failed to issue projection status request. URL/projection/p\ndetails: "},
      {{"state", "-name", "p"}, "[error] failed to issue projection state request. URL/projection/p/state\ndetails: "},
      {{"result", "-name", "p", "-partition", "x"},
       "[error] failed to issue a result request to URL/projection/p/result?partition=x\ndetails: "},
      {{"has_stalled", "-name", "p"}, "[error] failed to read projection status. details: "},
      {{"restore_checkpoint", "-name", "p"}, "[error] failed to read projection checkpoints. details: "},
  };
  // A closed port makes the connection itself fail, so no reply of any status is involved.
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
  for (const auto& c : cases) {
    std::string start = c.start;
    // One replacement is enough, as no message in the table holds the URL more than once.
    if (auto at = start.find("URL"); at != std::string::npos) start.replace(at, 3, url);
    auto r = RunCli(withServer(url, c.args));
    EXPECT_EQ(r.exitCode, 1) << start;
    EXPECT_EQ(r.out, "");
    // Only the start is compared, since the text after "details: " comes from the failed
    // connection and is not fixed here. The next check makes sure that the colouring is still
    // closed at the end.
    EXPECT_EQ(r.err.rfind(ColoredStart(start), 0), 0u) << r.err;
    EXPECT_TRUE(EndsColored(r.err)) << r.err;
  }
}

// Two styles of message are expected. New, has_stalled and restore_checkpoint count the missing
// fields and list them all, with "1 error" in the singular; the others give one plain sentence. An
// optional argument, such as -partition or -deletestatestream, does not make up for the missing
// name.
TEST(ProjectionCommands, MissingRequiredOptions) {
  ExpectRefusedBeforeAnyRequest("projections", {
      {{"new"},
       "3 errors occurred:\n\t* name is a required field\n\t* type is a required field\n\t* query is a required "
       "field\n\n"},
      {{"new", "-name", "n", "-type", "c"}, "1 error occurred:\n\t* query is a required field\n\n"},
      {{"status"}, "name is a required field"},
      {{"state", "-partition", "x"}, "name is a required field"},
      {{"result"}, "name is a required field"},
      {{"enable"}, "name is a required field"},
      {{"disable"}, "name is a required field"},
      {{"delete", "-deletestatestream=false"}, "name is a required field"},
      {{"has_stalled"}, "1 error occurred:\n\t* name is a required field\n\n"},
      {{"restore_checkpoint"}, "1 error occurred:\n\t* name is a required field\n\n"},
  });
}

// The white space belongs to the texts: some option lists are aligned with tabs, some with blanks
// and some with both, and the State Stream line of delete ends in a blank. Tidying these strings
// would change what is expected.
TEST(ProjectionCommands, HelpTexts) {
  ExpectHelpTexts("projections", {
      {"new", kNewHelp},
      {"list", "Usage: list [options]\n\tList all of the projections"},
      {"status", "Usage: status [options]\n\tGet the status of a projection\nOptions:\n  -name\t\t\t             The "
                 "projection name"},
      {"state", "Usage: state [options]\n\tGet the state of a projection\nOptions:\n  -name                  The "
                "projection name\n  -partition             The partition of the state you are querying for"},
      {"result", "Usage: result [options]\n\tGet the result of a projection\nOptions:\n  -name                The "
                 "projection name\n  -partition           The partition of the result you are querying for"},
      {"enable", "Usage: enable [options]\n\tEnable a projection\nOptions:\n  -name\t\t\t             The projection "
                 "name"},
      {"disable", "Usage: disable [options]\n\tDisable a projection\nOptions:\n  -name\t\t\t             The "
                  "projection name"},
      {"delete", "Usage: delete [options]\n\tDelete a projection\nOptions:\n  -name                    The projection "
                 "name\n  -deletestatestream       Delete the State Stream \n  -deletecheckpointstream  Delete the "
                 "Checkpoint Stream"},
      {"has_stalled", "Usage: has_stalled [options]\n\tDetermines whether a projection has possibly "
                      "stalled\nOptions:\n  -name\t\t\t\t\tThe projection name"},
      {"restore_checkpoint", "Usage: restore_checkpoint [options]\n\tRestore a previous checkpoint for a "
                             "projection\nOptions:\n  -name\t\t\t\t\tThe projection name"},
  });
}

// Only the single letters c, o and t are types. The full words are refused even though they appear
// in the request paths, and so are a capital C and a doubled letter. The query names a file that
// does not exist: were it read first, the error would be about that file instead of the type.
TEST(ProjectionNew, UnsupportedTypeIsRefusedWithTheUsageBeforeTheQueryIsRead) {
  FakeServer server;
  for (const std::string type : {"continuous", "onetime", "C", "x", "cc"}) {
    auto r = RunCli(withServer(server.Url(), {"new", "-name", "p", "-type", type, "-query", "@missing-file"}));
    EXPECT_EQ(r.exitCode, 1) << type;
    EXPECT_EQ(r.err, Colored("The supplied projection type (" + type +
                             ") is not supported, please check that it's one of the supported types") +
                         "\n");
    // The error goes to standard error and the usage to standard output.
    EXPECT_EQ(r.out, Colored(kNewHelp) + "\n");
  }
  // One server can serve the whole loop, because no type in it may lead to a request.
  EXPECT_TRUE(server.Requests().empty());
}

// A value starting with "@" names a file whose bytes become the query; any other value is the
// query itself. Whatever goes wrong with the file must end the command with exit code 1 before a
// request is sent, so that no projection is created from a partial or empty query.
TEST(ProjectionNew, QueryFromFile) {
  std::string dir = MakeTempDir();
  // Holds a CR LF, a "$", quotes and a backslash escape, so that any conversion on the way from
  // file to request body would show.
  std::string query = "fromStream('a')\r\n.when({$any: function(s, e) { return \"\\u00e9\"; }})\n";
  WriteFile(dir + "/q.js", query);
  // For the value @@q.js: only the first "@" is taken off, so the file read is @q.js and not q.js.
  // The value q.js, without one, is sent as those four characters although a file of that name
  // exists.
  WriteFile(dir + "/@q.js", "the at file");
  // Two sizes on either side of the limit: 64 << 20 is 67108864 bytes and must pass, one byte more
  // must be refused.
  for (auto [name, size] : {std::pair{"big.js", (64 << 20) + 1}, std::pair{"limit.js", 64 << 20}}) {
    // resize_file needs an existing file, so an empty one is written first.
    WriteFile(dir + "/" + name, "");
    std::filesystem::resize_file(dir + "/" + name, size);  // sparse: no disk space taken
  }
  const std::string tooLarge = "the file is larger than 64 MiB, the most a value may hold";
  struct Case {
    std::string value;
    int exitCode;
    std::string body, err;
  } cases[] = {
      {"@q.js", 0, query, ""},
      {"@@q.js", 0, "the at file", ""},
      {"q.js", 0, "q.js", ""},
      {"@missing", 1, "",
       Colored("The file that contains the projection query could not be found, please check that the supplied file "
               "path exists at missing") + "\n"},
      // A directory must not pass for an empty query.
      {"@.", 1, "", Colored("Error reading .: Is a directory") + "\n"},
#ifndef _WIN32
      // Opens, then fails at the first read: a read error is no empty or truncated query (Linux's
      // special files; Windows has none of them).
      {"@/proc/self/mem", 1, "", Colored("Error reading /proc/self/mem: Input/output error") + "\n"},
      {"@/dev/zero", 1, "", Colored("Error reading /dev/zero: " + tooLarge) + "\n"},
#endif
      // Above the limit, whether the size is known before reading or only by reading.
      {"@big.js", 1, "", Colored("Error reading big.js: " + tooLarge) + "\n"},
      {"@limit.js", 0, std::string(64 << 20, '\0'), ""},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("POST", "/projections/continuous?name=p&enabled=true", {201, ""});
    // A query at the limit is 64 MiB to send, which takes a while under Wine.
    auto r = RunCli(withServer(server.Url(), {"new", "-name", "p", "-type", "c", "-query", c.value}),
                    {.cwd = dir, .timeoutSeconds = 300});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.value << r.err;
    EXPECT_EQ(r.out, "");
    if (c.exitCode == 0) {
      ASSERT_EQ(server.Requests().size(), 1u);
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both bodies on a mismatch, and
      // one of them is 64 MiB.
      EXPECT_TRUE(server.Requests()[0].body == c.body) << c.value;
    } else {
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

// Status, state and result pass on what the server says without judging it: a 404, 401 or 500 also
// exits with 0, prints the body and logs nothing. A script that calls them cannot tell a refusal
// by the exit code. The partition goes into the query as given, so a&b=c arrives unescaped.
TEST(ProjectionReads, BodyIsPrintedWhateverTheStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
    int status;
  } cases[] = {
      {{"status", "-name", "p1"}, "/projection/p1", 200},
      {{"status", "-name", "missing"}, "/projection/missing", 404},
      {{"state", "-name", "p1"}, "/projection/p1/state", 200},
      {{"state", "-name", "p1", "-partition", "a&b=c"}, "/projection/p1/state?partition=a&b=c", 500},
      {{"result", "-name", "p1"}, "/projection/p1/result", 200},
      {{"result", "-name", "p1", "-partition", "acct-1"}, "/projection/p1/result?partition=acct-1", 401},
  };
  for (const auto& c : cases) {
    FakeServer server;
    // The line break and tab inside the body must come out unchanged; the command adds just one
    // line break at the end.
    std::string body = "{\"reply\":\"" + c.target + "\"}\n\tnot judged";
    server.On("GET", c.target, {c.status, body});
    auto r = RunCli(withServer(server.Url(), c.args));
    EXPECT_EQ(r.exitCode, 0) << c.target;
    EXPECT_EQ(r.out, body + "\n");
    EXPECT_EQ(r.err, "");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.target;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].HasHeader("Accept"));
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
  }
}

// Only the text setting reads the reply. Json and yaml print the body as it came, even if it is
// not JSON. With text, the success line is logged before the body is parsed, so a bad body gives
// that line and then an error. The list is printed only once all of it has proved readable: a good
// element 0 before a bad element 1 still leaves standard output empty.
TEST(ProjectionList, RepliesByOutputSetting) {
  // The second piece needs its own raw string delimiter, because the )" after "Enabled" would end
  // a plain one.
  const std::string listing =
      R"({"projections":[{"name":"$by_event_type01","status":"Stopped","mode":"Continuous"},)"
      R"j({"name":"$streams","status":"Faulted (Enabled)"}]})j";
  const std::string success = "<date> [info] list projections request issued successfully\n";
  // Columns end at multiples of 8, filled with tabs. "$by_event_type01" has 16 characters, so the
  // first column is 16 wide: "Name" needs two tabs and "$streams", with 8, needs one. "Faulted
  // (Enabled)" has 17, which makes the second column 24 wide, so "Status" and "Stopped" take three
  // tabs and it takes one. With no projections, the headings alone set the widths and one tab each
  // is enough.
  struct Case {
    std::string output, body;
    int exitCode;
    std::string out, err;
  } cases[] = {
      // Padding 0: "$by_event_type01" is exactly as wide as its column and gets no tab.
      {"text", listing, 0,
       "Name\t\tStatus\t\t\t\n$by_event_type01Stopped\t\t\t\n$streams\tFaulted (Enabled)\t\n\n", success},
      {"text", R"({"projections":[]})", 0, "Name\tStatus\t\n\n", success},
      {"json", listing, 0, listing + "\n", success},
      {"yaml", "not json", 0, "not json\n", success},
      {"text", "not json", 1, "",
       success + Colored("[error] failed to parse projections response as JSON. details: the server's reply is not "
                         "valid JSON") + "\n"},
      {"text", R"({"projections":null})", 1, "",
       success + Colored("[error] the projections response cannot be listed: the reply has no \"projections\" array") +
           "\n"},
      {"text", R"({"projections":[{"name":"a"},[]]})", 1, "",
       success + Colored("[error] the projections response cannot be listed: element 1 of \"projections\" is not an "
                         "object") + "\n"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/projections/any", {200, c.body});
    auto r = RunCli({"-serverurl", server.Url(), "-output", c.output, "projections", "list"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(MaskLogDates(r.err), c.err) << c.body;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(server.Requests()[0].HasHeader("Accept"));
  }
}
