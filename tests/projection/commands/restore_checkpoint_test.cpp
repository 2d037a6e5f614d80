#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "support/fake_server.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {

const std::string kStream = "/streams/$projections-MyProj-checkpoint";
const std::string kRead = kStream + "?embed=tryharder";
const std::string kReadLogged = "<date> [info] reading projection checkpoints request issued successfully\n";

RunResult restore(const FakeServer& server) {
  return RunCli({"-serverurl", server.Url(), "projections", "restore_checkpoint", "-name", "MyProj"});
}

// The event id of a posted checkpoint; the rest of the body must be exactly as expected.
std::string eventIdOf(const std::string& body, const std::string& metaDataJson) {
  static const std::regex shape(
      R"re(\[\{"EventId":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})",)re"
      R"re("EventType":"\$ProjectionCheckpoint","Data":"","MetaData":(.*)\}\])re");
  std::smatch m;
  if (!std::regex_match(body, m, shape)) return "malformed: " + body;
  if (m[2] != metaDataJson) return "metadata " + m[2].str() + " is not " + metaDataJson;
  return m[1];
}

}  // namespace

TEST(RestoreCheckpoint, AppendsTheLastEntrysMetadataWithAFreshId) {
  const std::string pageBody =
      R"({"title":"Event stream","entries":[)"
      R"({"eventType":"$ProjectionCheckpoint","metaData":"{\"$v\":\"1:-1:3:4\",\"$s\":{\"$ce-A\":20}}"},)"
      R"({"eventType":"$ProjectionCheckpoint","metaData":"{\"$v\":\"1:-1:3:4\",\"$s\":{\"$ce-B\":\"\u00e9</\"}}\n"}]})";
  FakeServer server;
  server.On("GET", kRead, {200, pageBody, "application/vnd.vantry.atom+json"});
  server.On("POST", kStream, {201, ""});

  auto r = restore(server);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(MaskLogDates(r.err), kReadLogged + "<date> [info] previous checkpoint has been succesfully set.\n");
  r = restore(server);
  EXPECT_EQ(r.exitCode, 0) << r.err;

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kRead);
  EXPECT_EQ(requests[0].Header("Accept"), "application/vnd.vantry.atom+json");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, kStream);
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/vnd.vantry.events+json");
  EXPECT_FALSE(requests[1].HasHeader("Accept"));
  // B, the last entry, is carried over unchanged.
  std::string meta = R"("{\"$v\":\"1:-1:3:4\",\"$s\":{\"$ce-B\":\"é</\"}}\n")";
  std::string first = eventIdOf(requests[1].body, meta);
  std::string second = eventIdOf(requests[3].body, meta);
  EXPECT_EQ(first.size(), 36u) << first;
  EXPECT_EQ(second.size(), 36u) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(nlohmann::json::parse(requests[1].body)[0]["MetaData"],
            nlohmann::json::parse(pageBody)["entries"][1]["metaData"]);
}

TEST(RestoreCheckpoint, MembersMatchInAnyLetterCase) {
  FakeServer server;
  server.On("GET", kRead, {200, R"({"ENTRIES":[{"MetaData":"first"},{"EVENTTYPE":"x","metadata":"m"}]})"});
  server.On("POST", kStream, {201, ""});
  auto r = restore(server);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(eventIdOf(server.Requests()[1].body, R"("m")").size(), 36u) << server.Requests()[1].body;
}

TEST(RestoreCheckpoint, Outcomes) {
  const std::string good = R"({"entries":[{"metaData":"m"}]})";
  struct Case {
    int readStatus;
    std::string readBody;
    int writeStatus;
    size_t requests;
    std::string err;
  } cases[] = {
      {404, "", 201, 1, "<date> [info] the projection has no checkpoints\n"},
      {401, good, 201, 1, Colored("[error] reading projections checkpoints failed. HTTP Status: 401 Unauthorized\n") + "\n"},
      {200, good, 200, 2,
       kReadLogged + Colored("[error] Failed setting the previous checkpoint. HTTP Status: 200 OK\n") + "\n"},
      {200, good, 400, 2,
       kReadLogged + Colored("[error] Failed setting the previous checkpoint. HTTP Status: 400 Bad Request\n") + "\n"},
      // Pages that hold nothing to restore write nothing.
      {200, "not json", 201, 1,
       kReadLogged + Colored("[error] failed to parse checkpoints for the projection. details: the checkpoint page "
                             "holds no entries") + "\n"},
      {200, R"({"entries":[]})", 201, 1,
       kReadLogged + Colored("[error] failed to parse checkpoints for the projection. details: the checkpoint page "
                             "holds no entries") + "\n"},
      {200, R"({"entries":{"metaData":"m"}})", 201, 1,
       kReadLogged + Colored("[error] failed to parse checkpoints for the projection. details: the checkpoint page "
                             "holds no entries") + "\n"},
      {200, R"({"entries":[{"metaData":"m"},7]})", 201, 1,
       kReadLogged + Colored("[error] failed to parse checkpoints for the projection. details: an entry of the "
                             "checkpoint page is not an object") + "\n"},
      {200, R"({"entries":[{"metaData":"m"},{"eventType":"x"}]})", 201, 1,
       kReadLogged + Colored("[error] failed to parse checkpoints for the projection. details: the last entry of the "
                             "checkpoint page has no metadata text") + "\n"},
      {200, R"({"entries":[{"metaData":{"$s":1}}]})", 201, 1,
       kReadLogged + Colored("[error] failed to parse checkpoints for the projection. details: the last entry of the "
                             "checkpoint page has no metadata text") + "\n"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.On("GET", kRead, {c.readStatus, c.readBody});
    server.On("POST", kStream, {c.writeStatus, ""});
    auto r = restore(server);
    EXPECT_EQ(r.exitCode, 1) << c.readBody;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(MaskLogDates(r.err), c.err) << c.readBody;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.readBody;
  }
}
