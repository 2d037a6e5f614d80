// Where the default credential chain finds credentials, in which order, and when it asks again.
#include "cloud/s3/credentials.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_server.h"
#include "support/run_cli.h"

namespace vantry::s3 {
namespace {

using test::FakeResponse;
using test::FakeServer;

constexpr const char* kSecret = "cHaIn/SeCrEt";

std::string credentialsJson(const std::string& id, const std::string& expiration) {
  return "{\"Code\":\"Success\",\"AccessKeyId\":\"" + id + "\",\"SecretAccessKey\":\"" + kSecret +
         "\",\"Token\":\"TOK-" + id + "\",\"Expiration\":\"" + expiration + "\"}";
}

struct Env {
  std::map<std::string, std::string> vars;
  ChainOptions options() {
    ChainOptions o;
    o.env = [this](const std::string& n) {
      auto it = vars.find(n);
      return it == vars.end() ? std::string() : it->second;
    };
    return o;
  }
};

TEST(Credentials, SourcesAreTriedInOrder) {
  std::string dir = test::MakeTempDir("aws-files");
  test::WriteFile(dir + "/credentials",
                  "[default]\naws_access_key_id = FILEDEFAULT\naws_secret_access_key = s1\n\n"
                  "# a comment\n[work]\naws_access_key_id=FILEWORK\naws_secret_access_key=s2\naws_session_token=t2\n");
  test::WriteFile(dir + "/config", "[default]\nregion = x\n[profile cfg]\naws_access_key_id = CFG\naws_secret_access_key = s3\n");
  FakeServer container;
  container.On("GET", "/creds", {200, credentialsJson("CONTAINER", "2999-01-01T00:00:00Z")});

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string accessKeyId;  // empty: an error
    std::string sessionToken;
  };
  std::string home = test::MakeTempDir("aws-home");
  std::vector<Case> cases = {
      {"environment first", {{"AWS_ACCESS_KEY_ID", "ENV"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_SESSION_TOKEN", "t"},
                             {"AWS_SHARED_CREDENTIALS_FILE", dir + "/credentials"}}, "ENV", "t"},
      {"half an environment pair falls through", {{"AWS_ACCESS_KEY_ID", "ENV"}, {"AWS_SHARED_CREDENTIALS_FILE", dir + "/credentials"}}, "FILEDEFAULT", ""},
      {"named profile", {{"AWS_PROFILE", "work"}, {"AWS_SHARED_CREDENTIALS_FILE", dir + "/credentials"}}, "FILEWORK", "t2"},
      {"profile of the config file", {{"AWS_PROFILE", "cfg"}, {"AWS_SHARED_CREDENTIALS_FILE", dir + "/credentials"},
                                      {"AWS_CONFIG_FILE", dir + "/config"}}, "CFG", ""},
      {"missing named profile", {{"AWS_PROFILE", "nope"}, {"AWS_SHARED_CREDENTIALS_FILE", dir + "/credentials"},
                                 {"AWS_EC2_METADATA_DISABLED", "true"}}, "", ""},
      {"container endpoint", {{"HOME", home}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", container.Url() + "/creds"}}, "CONTAINER", "TOK-CONTAINER"},
      {"nothing anywhere", {{"HOME", home}, {"AWS_EC2_METADATA_DISABLED", "TRUE"}}, "", ""},
      {"container over plain http elsewhere", {{"HOME", home}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://example.com/creds"}}, "", ""},
  };
  for (const auto& c : cases) {
    Env env{c.env};
    auto got = DefaultCredentialsChain(env.options())->Get();
    if (c.accessKeyId.empty()) {
      EXPECT_FALSE(got.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
    EXPECT_EQ(got->accessKeyId, c.accessKeyId) << c.name;
    EXPECT_EQ(got->sessionToken, c.sessionToken) << c.name;
  }
}

TEST(Credentials, ContainerTokenComesFromItsFileFirst) {
  FakeServer container;
  container.On("GET", "/v2/credentials/abc", {200, credentialsJson("C", "2999-01-01T00:00:00Z")});
  std::string dir = test::MakeTempDir("aws-token");
  test::WriteFile(dir + "/token", "file-token\n");
  for (auto [withFile, expected] : {std::pair{true, "file-token"}, std::pair{false, "env-token"}}) {
    Env env{{{"HOME", dir},
             {"AWS_CONTAINER_CREDENTIALS_FULL_URI", container.Url() + "/v2/credentials/abc"},
             {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "env-token"}}};
    if (withFile) env.vars["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = dir + "/token";
    ASSERT_TRUE(DefaultCredentialsChain(env.options())->Get().ok());
    EXPECT_EQ(container.Requests().back().Header("Authorization"), expected);
  }
}

TEST(Credentials, InstanceMetadataWithSessionTokenAndRefreshBeforeExpiry) {
  FakeServer imds;
  imds.On("PUT", "/latest/api/token", {200, "IMDS-TOKEN", "text/plain"});
  imds.On("GET", "/latest/meta-data/iam/security-credentials/", {200, "backup-role\n", "text/plain"});
  imds.On("GET", "/latest/meta-data/iam/security-credentials/backup-role",
          {200, credentialsJson("FIRST", "2030-01-01T01:00:00Z")});
  imds.On("GET", "/latest/meta-data/iam/security-credentials/backup-role",
          {200, credentialsJson("SECOND", "2030-01-01T02:00:00Z")});
  Env env{{{"HOME", test::MakeTempDir("aws-home")}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.Url() + "/"}}};
  auto now = *ParseIsoTime("2030-01-01T00:00:00Z");
  ChainOptions o = env.options();
  o.now = [&now] { return now; };
  auto chain = DefaultCredentialsChain(o);

  ASSERT_EQ(chain->Get()->accessKeyId, "FIRST");
  auto reqs = imds.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("X-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(reqs[1].Header("X-aws-ec2-metadata-token"), "IMDS-TOKEN");
  EXPECT_EQ(reqs[2].Header("X-aws-ec2-metadata-token"), "IMDS-TOKEN");

  now += std::chrono::minutes(50);  // still 10 minutes left: kept
  EXPECT_EQ(chain->Get()->accessKeyId, "FIRST");
  EXPECT_EQ(imds.Requests().size(), 3u);
  now += std::chrono::minutes(6);  // within 5 minutes of the expiry: fetched again
  EXPECT_EQ(chain->Get()->accessKeyId, "SECOND");
  EXPECT_EQ(chain->Get()->sessionToken, "TOK-SECOND");
}

TEST(Credentials, BrokenDocumentsAreReportedWithoutTheirSecrets) {
  for (std::string doc : {std::string("{\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"") + kSecret + "\",}",
                          std::string("{\"SecretAccessKey\":\"") + kSecret + "\"}",
                          std::string("{\"Code\":\"Failure\",\"SecretAccessKey\":\"") + kSecret + "\"}"}) {
    FakeServer container;
    container.On("GET", "/c", {200, doc});
    Env env{{{"HOME", test::MakeTempDir("aws-home")}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", container.Url() + "/c"}}};
    auto got = DefaultCredentialsChain(env.options())->Get();
    ASSERT_FALSE(got.ok()) << doc;
    EXPECT_EQ(got.message().find(kSecret), std::string::npos) << got.message();
  }
}

// The container authorization token goes in the clear only to an address that cannot be another
// machine: a name (even one that starts like a loopback address) is refused over http.
TEST(Credentials, ContainerEndpointOverHttpOnlyToLocalAddressLiterals) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080/creds", true},
      {"http://127.255.0.9/creds", true},
      {"http://[::1]:80/creds", true},
      {"http://169.254.170.2/v2/credentials/x", true},
      {"http://169.254.170.23/v1/credentials", true},
      {"http://[fd00:ec2::23]/v1/credentials", true},
      {"HTTPS://anywhere.example/creds", true},
      {"http://127.attacker.example/creds", false},
      {"http://127.0.0.1.nip.io/creds", false},
      {"http://localhost:8080/creds", false},
      {"http://127.0.0.1@attacker.example/creds", false},
      {"http://[::ffff:127.0.0.1]/creds", false},
      {"http://[::2]/creds", false},
      {"http://128.0.0.1/creds", false},
      {"http://169.254.170.3/creds", false},
      {"http://169.254.169.254/creds", false},
      {"ftp://127.0.0.1/creds", false},
      {"127.0.0.1/creds", false},
      {"http://127.0.0.1:bad/creds", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainerEndpointAllowed(c.url), c.allowed) << c.url;

  // A refused endpoint is never asked, so the token never leaves.
  FakeServer lookalike;
  std::string url = "http://user:pass-in-url@127.0.0.1.nip.io:" + std::to_string(lookalike.Port()) + "/c";
  Env env{{{"HOME", test::MakeTempDir("aws-home")}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", url},
           {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "tok"}}};
  auto got = DefaultCredentialsChain(env.options())->Get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "the container credentials endpoint \"http://127.0.0.1.nip.io:" +
                               std::to_string(lookalike.Port()) + "/c\" must use https or a loopback address");
  EXPECT_TRUE(lookalike.Requests().empty());
}

TEST(Credentials, IsoTimes) {
  EXPECT_EQ(ParseIsoTime("1970-01-02T00:00:01Z")->time_since_epoch(), std::chrono::seconds(86401));
  EXPECT_EQ(ParseIsoTime("2024-02-29T12:00:00.123Z"), ParseIsoTime("2024-02-29T13:00:00+01:00"));
  EXPECT_FALSE(ParseIsoTime("tomorrow"));
  EXPECT_FALSE(ParseIsoTime("2024-13-01T00:00:00Z"));
}

}  // namespace
}  // namespace vantry::s3
