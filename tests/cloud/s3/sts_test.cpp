// The STS client: where it sends its requests, what it sends, what it reads back, and what it
// does when the service refuses or fails, against the scripted service.
#include "cloud/s3/sts.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_sts.h"

namespace vantry::s3 {
namespace {

constexpr const char* kRole = "arn:aws:iam::123456789012:role/backup";
constexpr const char* kSourceSecret = "SoUrCe/SeCrEt+Key";
constexpr const char* kWebToken = "eyJhbGciOiJSUzI1NiJ9.d2ViLWlkZW50aXR5.c2lnbmF0dXJl";

EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& n) {
    auto it = vars.find(n);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(Sts, EndpointRules) {
  struct Case {
    const char* name;
    std::string region;
    std::map<std::string, std::string> env;
    std::string endpoint;  // empty: an error
  };
  for (const auto& c : std::vector<Case>{
           {"regional by default", "eu-west-3", {}, "https://sts.eu-west-3.amazonaws.com"},
           {"China partition", "cn-north-1", {}, "https://sts.cn-north-1.amazonaws.com.cn"},
           {"no region", "", {}, ""},
           {"the STS variable first",
            "us-east-1",
            {{"AWS_ENDPOINT_URL_STS", "https://sts.internal:8443/"}, {"AWS_ENDPOINT_URL", "https://all.internal"}},
            "https://sts.internal:8443"},
           {"the general variable",
            "us-east-1",
            {{"AWS_ENDPOINT_URL", "https://all.internal"}},
            "https://all.internal"},
           {"plain http on loopback",
            "us-east-1",
            {{"AWS_ENDPOINT_URL_STS", "http://127.0.0.9:9000"}},
            "http://127.0.0.9:9000"},
           {"plain http on IPv6 loopback",
            "us-east-1",
            {{"AWS_ENDPOINT_URL_STS", "http://[::1]:9000"}},
            "http://[::1]:9000"},
           {"plain http elsewhere", "us-east-1", {{"AWS_ENDPOINT_URL_STS", "http://sts.internal"}}, ""},
           {"plain http to a name that may resolve anywhere",
            "us-east-1",
            {{"AWS_ENDPOINT_URL_STS", "http://localhost:9000"}},
            ""},
           {"a look-alike of loopback", "us-east-1", {{"AWS_ENDPOINT_URL_STS", "http://127.0.0.1.example.com"}}, ""},
           {"a path", "us-east-1", {{"AWS_ENDPOINT_URL_STS", "https://sts.internal/v1"}}, ""},
           {"user information", "us-east-1", {{"AWS_ENDPOINT_URL_STS", "https://u:p@sts.internal"}}, ""},
           {"another scheme", "us-east-1", {{"AWS_ENDPOINT_URL_STS", "ftp://sts.internal"}}, ""},
       }) {
    auto got = StsEndpoint(c.region, envOf(c.env));
    if (c.endpoint.empty()) {
      EXPECT_FALSE(got.ok()) << c.name << ": " << (got.ok() ? *got : "");
      if (!got.ok()) {
        EXPECT_EQ(got.message().find(":p@"), std::string::npos) << c.name;
      }
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
      EXPECT_EQ(*got, c.endpoint) << c.name;
    }
  }
}

TEST(Sts, ResponseDocuments) {
  auto doc = [](const std::string& op, const std::string& credentials) {
    return "<" + op + "Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><" + op + "Result>" +
           "<AssumedRoleUser><Arn>arn</Arn><AssumedRoleId>id</AssumedRoleId></AssumedRoleUser><Credentials>" +
           credentials + "</Credentials></" + op + "Result></" + op + "Response>";
  };
  const std::string full =
      "<AccessKeyId>ASIAX</AccessKeyId><SecretAccessKey>S3cr3t/Value</SecretAccessKey>"
      "<SessionToken>TOKEN</SessionToken><Expiration>2031-02-03T04:05:06Z</Expiration>";
  struct Case {
    const char* name;
    std::string operation, body;
    std::string error;  // empty: credentials expected
  };
  for (const auto& c : std::vector<Case>{
           {"AssumeRole", "AssumeRole", doc("AssumeRole", full), ""},
           {"web identity", "AssumeRoleWithWebIdentity", doc("AssumeRoleWithWebIdentity", full), ""},
           {"the other operation's answer", "AssumeRole", doc("AssumeRoleWithWebIdentity", full),
            "unexpected answer: <AssumeRoleWithWebIdentityResponse> instead of <AssumeRoleResponse>"},
           {"no session token", "AssumeRole",
            doc("AssumeRole",
                "<AccessKeyId>A</AccessKeyId><SecretAccessKey>S3cr3t/Value</SecretAccessKey>"
                "<Expiration>2031-02-03T04:05:06Z</Expiration>"),
            "the answer lacks AccessKeyId, SecretAccessKey or SessionToken"},
           {"unreadable expiration", "AssumeRole",
            doc("AssumeRole",
                "<AccessKeyId>A</AccessKeyId><SecretAccessKey>S3cr3t/Value</SecretAccessKey>"
                "<SessionToken>T</SessionToken><Expiration>soon</Expiration>"),
            "the answer has no readable Expiration"},
           {"error document", "AssumeRole",
            "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>no</Message></Error>"
            "</ErrorResponse>",
            "AccessDenied: no"},
           {"not XML", "AssumeRole", "S3cr3t/Value", "the answer is not XML"},
       }) {
    auto got = ParseStsResponse(c.body, c.operation);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
    EXPECT_EQ(got->accessKeyId, "ASIAX");
    EXPECT_EQ(got->secretKey, "S3cr3t/Value");
    EXPECT_EQ(got->sessionToken, "TOKEN");
    EXPECT_EQ(got->expiration, ParseIsoTime("2031-02-03T04:05:06Z"));
  }
}

class StsService : public ::testing::Test {
 protected:
  StsTarget target() { return {sts.Url(), "eu-west-3", ""}; }
  test::FakeSts sts;
};

TEST_F(StsService, WebIdentityCarriesTheTokenAndNoSignature) {
  sts.AllowWebIdentity(kRole, kWebToken);
  sts.Issue("ASIAWEB", "web/secret", std::chrono::seconds(900));
  auto got = AssumeRoleWithWebIdentity(target(), {kRole, "pod-1", kWebToken, 3600});
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->accessKeyId, "ASIAWEB");
  EXPECT_EQ(got->secretKey, "web/secret");
  EXPECT_EQ(got->sessionToken, "STS-SESSION-1");
  ASSERT_TRUE(got->expiration);
  auto left = *got->expiration - Clock::now();
  EXPECT_GT(left, std::chrono::seconds(890));
  EXPECT_LE(left, std::chrono::seconds(900));

  auto reqs = sts.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(reqs[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2F"
            "backup&RoleSessionName=pod-1&WebIdentityToken=" +
                std::string(kWebToken) + "&DurationSeconds=3600");
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
}

TEST_F(StsService, AssumeRoleIsSignedWithTheSourceCredentials) {
  sts.AllowAssumeRole(kRole, "AKIASOURCE", kSourceSecret, "ext-42");
  Credentials source{"AKIASOURCE", kSourceSecret, "", {}};
  auto got = AssumeRole(target(), {kRole, "nightly", "ext-42", std::nullopt}, source);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->sessionToken, "STS-SESSION-1");
  auto calls = sts.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form, (std::map<std::string, std::string>{{"Action", "AssumeRole"},
                                                               {"Version", "2011-06-15"},
                                                               {"RoleArn", kRole},
                                                               {"RoleSessionName", "nightly"},
                                                               {"ExternalId", "ext-42"}}));
  EXPECT_NE(sts.Requests()[0].Header("Authorization").find("/eu-west-3/sts/aws4_request"), std::string::npos);

  // Credentials this service issued sign the next hop of a chain, their token signed with them.
  auto chained = AssumeRole(target(), {kRole, "hop-2", "", std::nullopt}, *got);
  ASSERT_TRUE(chained.ok()) << chained.message();
  EXPECT_EQ(sts.Calls().back().securityToken, "STS-SESSION-1");
}

TEST_F(StsService, RefusalsAreReportedWithoutSecretsAndOnlyFaultsAreRetried) {
  sts.AllowAssumeRole(kRole, "AKIASOURCE", kSourceSecret);
  sts.AllowWebIdentity(kRole, kWebToken);
  struct Case {
    const char* name;
    std::function<Result<Credentials>()> call;
    std::string message;
    size_t calls;
  };
  Credentials wrongSecret{"AKIASOURCE", "Not/The/Right/Secret", "", {}};
  for (const auto& c : std::vector<Case>{
           {"wrong secret",
            [&] {
              return AssumeRole(target(), {kRole, "s1", "", std::nullopt}, wrongSecret);
            },
            "STS AssumeRole: 403 Forbidden: SignatureDoesNotMatch: The request signature we calculated does not match",
            1},
           {"role not allowed",
            [&] {
              return AssumeRole(target(), {"arn:aws:iam::1:role/other", "s1", "", std::nullopt},
                                {"AKIASOURCE", kSourceSecret, "", {}});
            },
            "STS AssumeRole: 403 Forbidden: AccessDenied: Not authorized to perform sts:AssumeRole", 1},
           {"wrong token",
            [&] {
              return AssumeRoleWithWebIdentity(target(), {kRole, "s1", "eyJ.wrong.token", std::nullopt});
            },
            "STS AssumeRoleWithWebIdentity: 400 Bad Request: InvalidIdentityToken: Couldn't retrieve verification "
            "key from your identity provider",
            1},
           {"a session name STS refuses",
            [&] {
              return AssumeRoleWithWebIdentity(target(), {kRole, "x", kWebToken, std::nullopt});
            },
            "STS AssumeRoleWithWebIdentity: 400 Bad Request: ValidationError: RoleSessionName must be 2 to 64 of "
            "[\\w+=,.@-]",
            1},
       }) {
    size_t before = sts.Calls().size();
    auto got = c.call();
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.message(), c.message) << c.name;
    EXPECT_EQ(sts.Calls().size() - before, c.calls) << c.name;
    for (const std::string& secret :
         {std::string(kSourceSecret), std::string("Not/The/Right/Secret"), std::string(kWebToken)})
      EXPECT_EQ(got.message().find(secret), std::string::npos) << c.name;
  }

  // A busy service is asked again; the third failure in a row is the answer.
  sts.FailNext(1, 503, "ServiceUnavailable");
  EXPECT_TRUE(AssumeRoleWithWebIdentity(target(), {kRole, "s1", kWebToken, std::nullopt}).ok());
  sts.FailNext(3, 400, "IDPCommunicationError");
  size_t before = sts.Calls().size();
  auto got = AssumeRoleWithWebIdentity(target(), {kRole, "s1", kWebToken, std::nullopt});
  EXPECT_EQ(got.message(), "STS AssumeRoleWithWebIdentity: 400 Bad Request: IDPCommunicationError: injected fault");
  EXPECT_EQ(sts.Calls().size() - before, 3u);
}

TEST(Sts, DefaultSessionNameIsOneStsAccepts) {
  std::string name = DefaultSessionName();
  EXPECT_EQ(name.rfind("vantry-cli-", 0), 0u);
  EXPECT_LE(name.size(), 64u);
}

}  // namespace
}  // namespace vantry::s3
