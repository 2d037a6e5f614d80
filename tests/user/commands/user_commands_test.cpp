#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/leaf_cases.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {

std::vector<std::string> withServer(const std::string& url, std::vector<std::string> args) {
  args.insert(args.begin(), {"-serverurl", url, "user"});
  return args;
}

std::string closedServer() { return "http://127.0.0.1:" + std::to_string(ClosedPort()); }

struct Exchange {
  std::vector<std::string> args;
  std::string method, target, body;
  bool json;  // sent with "Content-Type: application/json"
  std::string name;
};

// One accepted exchange per leaf, with the request each one must send.
const Exchange kExchanges[] = {
    {{"add", "-loginname", "a", "-password", "b", "-fullname", "c"},
     "POST", "/users/", R"({"loginName":"a", "password":"b", "fullName":"c", "groups":[]})", true, "add user"},
    {{"update", "-loginname", "bob", "-fullname", "Bob B", "-isoperations"},
     "PUT", "/users/bob", R"({"fullName":"Bob B", "groups":["$ops"]})", true, "update user"},
    {{"delete", "-loginname", "bob"}, "DELETE", "/users/bob", "", false, "delete user"},
    {{"enable", "-loginname", "bob"}, "POST", "/users/bob/command/enable", "", false, "enable user"},
    {{"disable", "-loginname", "bob"}, "POST", "/users/bob/command/disable", "", false, "disable user"},
    {{"change_password", "-loginname", "bob", "-currentpassword", "old", "-newpassword", "new"},
     "POST", "/users/bob/command/change-password", R"({"newPassword":"new", "currentPassword":"old"})", true,
     "change password"},
    {{"reset_password", "-loginname", "bob", "-newpassword", "new"},
     "POST", "/users/bob/command/reset-password", R"({"newPassword":"new"})", true, "reset password"},
};

}  // namespace

TEST(UserCommands, AcceptedRequestLogsOneSuccessLine) {
  for (const auto& c : kExchanges) {
    FakeServer server;
    server.On(c.method, c.target, {200, "ignored"});
    auto r = RunCli(withServer(server.Url(), c.args));
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(MaskLogDates(r.err), "<date> [info] " + c.name + " request issued successfully\n");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body) << c.name;
    EXPECT_EQ(requests[0].Header("Content-Type"), c.json ? "application/json" : "") << c.name;
    EXPECT_FALSE(requests[0].HasHeader("Accept")) << c.name;
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWRtaW46") << c.name;
  }
}

TEST(UserCommands, RefusedStatusIsReportedWithTheStatusAsReceived) {
  for (const auto& c : kExchanges) {
    // 201 is accepted by add alone.
    int status = c.name == "add user" ? 409 : 201;
    std::string text = status == 409 ? "409 Conflict" : "201 Created";
    FakeServer server;
    server.On(c.method, c.target, {status, "the server's reason"});
    auto r = RunCli(withServer(server.Url(), c.args));
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Colored("[error] " + c.name + " request failed. HTTP Status: " + text) + "\n");
  }
  RawHttpServer raw({"HTTP/1.1 503 Node Is Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  auto r = RunCli(withServer(raw.Url(), {"delete", "-loginname", "x"}));
  EXPECT_EQ(r.err, Colored("[error] delete user request failed. HTTP Status: 503 Node Is Busy") + "\n");
}

TEST(UserCommands, AddAnsweredWith201Succeeds) {
  FakeServer server;
  server.On("POST", "/users/", {201, ""});
  auto r = RunCli(withServer(server.Url(), {"add", "-loginname", "a", "-password", "b", "-fullname", "c"}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(MaskLogDates(r.err), "<date> [info] add user request issued successfully\n");
}

TEST(UserCommands, SendingFailureNamesTheRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {
      {kExchanges[0].args, "add user"},  {kExchanges[1].args, "update user"},
      {kExchanges[2].args, "delete user"}, {kExchanges[3].args, "enable user"},
      {kExchanges[4].args, "disable user"}, {kExchanges[5].args, "change password"},
      {kExchanges[6].args, "reset password"}, {{"list"}, "list users"},
  };
  std::string url = closedServer();
  for (const auto& c : cases) {
    auto r = RunCli(withServer(url, c.args));
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(ColoredStart("[error] failed to issue " + c.name + " request. details: "), 0), 0u)
        << r.err;
    EXPECT_TRUE(EndsColored(r.err)) << r.err;
  }
}

TEST(UserCommands, BodiesCarryGroupsAndEscapedTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      // Operations wins over administrator: a user is never in both groups.
      {{"add", "-loginname", "a", "-password", "b", "-fullname", "c", "-isadmin", "-isoperations"},
       R"({"loginName":"a", "password":"b", "fullName":"c", "groups":["$ops"]})"},
      {{"add", "-loginname", "a", "-password", "b", "-fullname", "c", "-isadmin"},
       R"({"loginName":"a", "password":"b", "fullName":"c", "groups":["$admins"]})"},
      {{"add", "-loginname", "a\"b", "-password", "p\\w\x01", "-fullname", "Jo \"J\"\tx\ny\r\b\f", "-isadmin=false"},
       R"({"loginName":"a\"b", "password":"p\\w\u0001", "fullName":"Jo \"J\"\tx\ny\r\b\f", "groups":[]})"},
      {{"add", "-loginname", "zoë", "-password", "ünï", "-fullname", "</script>"},
       R"({"loginName":"zoë", "password":"ünï", "fullName":"</script>", "groups":[]})"},
      {{"update", "-loginname", "bob", "-fullname", "x", "-isadmin"}, R"({"fullName":"x", "groups":["$admins"]})"},
      // Without either group option the user's groups are cleared.
      {{"update", "-loginname", "bob", "-fullname", "x"}, R"({"fullName":"x", "groups":[]})"},
      {{"change_password", "-loginname", "bob", "-currentpassword", "o\"ld", "-newpassword", "n\\ew"},
       R"({"newPassword":"n\\ew", "currentPassword":"o\"ld"})"},
      {{"reset_password", "-loginname", "bob", "-newpassword", "\"\x1f"}, R"({"newPassword":"\"\u001f"})"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.SetHandler([](const RecordedRequest&) { return FakeResponse{200, ""}; });
    auto r = RunCli(withServer(server.Url(), c.args));
    EXPECT_EQ(r.exitCode, 0) << c.body << r.err;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body, c.body);
  }
}

TEST(UserCommands, LoginNameGoesIntoThePathAsTyped) {
  FakeServer server;
  server.SetHandler([](const RecordedRequest&) { return FakeResponse{200, ""}; });
  auto r = RunCli(withServer(server.Url(), {"enable", "-loginname", "a:b@c"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/users/a:b@c/command/enable");
}

TEST(UserCommands, MissingRequiredOptionsAreReportedBeforeAnyRequest) {
  ExpectRefusedBeforeAnyRequest("user", {
      {{"add"},
       "3 errors occurred:\n\t* loginname is a required field\n\t* password is a required field\n\t* fullname is a "
       "required field\n\n"},
      {{"add", "-loginname", "a", "-fullname", "c"}, "1 error occurred:\n\t* password is a required field\n\n"},
      {{"update", "-loginname", "a"}, "1 error occurred:\n\t* fullname is a required field\n\n"},
      {{"delete"}, "loginname is a required field"},
      {{"enable", "-loginname", ""}, "loginname is a required field"},
      {{"disable"}, "loginname is a required field"},
      {{"change_password", "-loginname", "a"},
       "2 errors occurred:\n\t* currentpassword is a required field\n\t* newpassword is a required field\n\n"},
      {{"change_password", "-loginname", "a", "-newpassword", "n"},
       "1 error occurred:\n\t* currentpassword is a required field\n\n"},
      {{"reset_password"},
       "2 errors occurred:\n\t* loginname is a required field\n\t* newpassword is a required field\n\n"},
  });
}

TEST(UserCommands, HelpTexts) {
  ExpectHelpTexts("user", {
      {"add", "Usage: add [options]\n\tAdd a user\nOptions:\n  -loginname                 Login Name\n  -password        "
              "          Password\n  -fullname                  Full Name\n  -isadmin                   Is "
              "Administrator\n  -isoperations              Is Operations"},
      {"update", "Usage: update [options]\n\tUpdate a user\nOptions:\n  -loginname                 Login Name\n  "
                 "-fullname                  Full Name\n  -isadmin                   Is Administrator\n  "
                 "-isoperations              Is Operations"},
      {"delete", "Usage: delete [options]\n\tDelete a user\nOptions:\n  -loginname                 The login name of "
                 "the user to delete"},
      {"enable", "Usage: enable [options]\n\tEnable a user\nOptions:\n  -loginname                 The login name of "
                 "the user to enable"},
      {"disable", "Usage: disable [options]\n\tDisable a user\nOptions:\n  -loginname                 The login name "
                  "of the user to disable"},
      {"change_password",
       "Usage: change_password [options]\n\tChange the password for the given user\nOptions:\n  -loginname           "
       "      The login name of the user to update\n  -newpassword               The new password for the given "
       "user\n  -currentpassword           The current password for the given user"},
      {"reset_password", "Usage: reset_password [options]\n\tReset a user's password\nOptions:\n  -loginname         "
                         "        The login name of the user\n  -newpassword               The new password for the "
                         "given user"},
      {"list", "Usage: list [options]\n\tList all users"},
  });
}

TEST(UserCommands, OptionErrorsPrintTheMessageThenTheHelp) {
  auto r = RunCli({"user", "add", "-isadmin=maybe"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "invalid boolean value \"maybe\" for -isadmin: parse error\n");
  EXPECT_EQ(r.out.rfind(ColoredStart("Usage: add [options]\n"), 0), 0u) << r.out;
  r = RunCli({"user", "list", "-x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "flag provided but not defined: -x\n");
  EXPECT_EQ(r.out, Colored("Usage: list [options]\n\tList all users") + "\n");
}

TEST(UserList, TextOutputIsATableWithPaddingFour) {
  FakeServer server;
  server.On("GET", "/users/",
            {200, R"({"data":[{"loginName":"admin","fullName":"VantryDB Administrator","groups":["$admins"]},)"
                  R"({"loginName":"ops","fullName":"VantryDB Operations","groups":["$ops","$admins"]},)"
                  R"({"loginName":"x","extra":1}],"success":true})"});
  auto r = RunCli({"-serverurl", server.Url(), "user", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Username\tFull Name\t\t\tGroups\t\t\t\n"
            "admin\t\tVantryDB Administrator\t\t[$admins]\t\t\n"
            "ops\t\tVantryDB Operations\t\t[$ops $admins]\t\t\n"
            "x\t\t%!s(<nil>)\t\t\t%!s(<nil>)\t\t\n"
            "\n");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(requests[0].HasHeader("Accept"));
  EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
}

TEST(UserList, RepliesByOutputSetting) {
  struct Case {
    std::string output;
    int status;
    std::string body;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {"text", 200, R"({"data":[]})", 0, "Username\tFull Name\tGroups\t\t\n\n", ""},
      // Only exactly "text" selects the table.
      {"json", 200, "not json at all", 0, "not json at all\n", ""},
      {"JSON", 200, R"({"data":[]})", 0, "{\"data\":[]}\n", ""},
      {"json", 204, "", 0, "\n", ""},
      // A status outside 2xx is a failure in every output setting, whatever the body holds.
      {"json", 401, "", 1, "", Colored("[error] list users request failed. HTTP Status: 401 Unauthorized") + "\n"},
      {"Text", 500, "", 1, "",
       Colored("[error] list users request failed. HTTP Status: 500 Internal Server Error") + "\n"},
      {"text", 401, R"({"data":[{"loginName":"a","fullName":"b","groups":[]}]})", 1, "",
       Colored("[error] list users request failed. HTTP Status: 401 Unauthorized") + "\n"},
      {"text", 200, R"({"error":"denied"})", 1, "",
       Colored("[error] the users response cannot be listed: the reply has no \"data\" array") + "\n"},
      {"text", 200, R"({"data":{"loginName":"a"}})", 1, "",
       Colored("[error] the users response cannot be listed: the reply has no \"data\" array") + "\n"},
      {"text", 200, R"({"data":[{"loginName":"a"},"b"]})", 1, "",
       Colored("[error] the users response cannot be listed: element 1 of \"data\" is not an object") + "\n"},
      {"text", 200, R"([{"loginName":"a"}])", 1, "",
       Colored("[error] the users response cannot be listed: the reply is not a JSON object") + "\n"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", "/users/", {c.status, c.body});
    auto r = RunCli({"-serverurl", server.Url(), "-output", c.output, "user", "list"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(r.err, c.err) << c.body;
  }
}
