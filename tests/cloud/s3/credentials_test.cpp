// Where the default credential chain finds credentials, in which order, and when it asks again.
#include "cloud/s3/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "support/fake_server.h"
#include "support/fake_sts.h"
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
    ChainOptions options2;
    options2.env = [this](const std::string& n) {
      auto it = vars.find(n);
      return it == vars.end() ? std::string() : it->second;
    };
    return options2;
  }
};

constexpr const char* kRoleA = "arn:aws:iam::123456789012:role/A";
constexpr const char* kRoleB = "arn:aws:iam::123456789012:role/B";

// The files, helpers and services that every source of the chain can find, so that one table
// can say which of them wins when several are present.
class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    sts.Issue("ASIASTS", "sts/secret", std::chrono::hours(1));
    sts.AllowWebIdentity("arn:aws:iam::123456789012:role/env-web", "env-token");
    sts.AllowWebIdentity("arn:aws:iam::123456789012:role/profile-web", "profile-token");
    for (const char* role : {kRoleA, kRoleB}) sts.AllowAssumeRole(role, "AKSOURCE", "source/secret");
    sts.AllowAssumeRole("arn:aws:iam::123456789012:role/ext", "AKSOURCE", "source/secret", "ext-1");
    sts.AllowAssumeRole("arn:aws:iam::123456789012:role/C", "CONTAINER", kSecret, "", "TOK-CONTAINER");
    sts.AllowAssumeRole("arn:aws:iam::123456789012:role/I", "IMDS", kSecret, "", "TOK-IMDS");
    container.On("GET", "/creds", {200, credentialsJson("CONTAINER", "2999-01-01T00:00:00Z")});
    imds.On("PUT", "/latest/api/token", {200, "IMDS-TOKEN", "text/plain"});
    imds.On("GET", "/latest/meta-data/iam/security-credentials/", {200, "role\n", "text/plain"});
    imds.On("GET", "/latest/meta-data/iam/security-credentials/role",
            {200, credentialsJson("IMDS", "2999-01-01T00:00:00Z")});

    test::WriteFile(dir + "/env-token", "env-token\n");
    test::WriteFile(dir + "/profile-token", "profile-token");
    script("good-process", "echo '{\"Version\": 1, \"AccessKeyId\": \"AKPROC\", \"SecretAccessKey\": \"" +
                               std::string(kSecret) + "\"}'\n");
    script("failing-process", "echo '" + std::string(kSecret) + "'\nexit 1\n");
    test::WriteFile(dir + "/credentials",
                    "[default]\naws_access_key_id = FILEDEFAULT\naws_secret_access_key = s1\n\n"
                    "# a comment\n[work]\naws_access_key_id=FILEWORK\naws_secret_access_key=s2\naws_session_token=t2\n"
                    "[source]\naws_access_key_id = AKSOURCE\naws_secret_access_key = source/secret\n"
                    "[both]\naws_access_key_id = FROMCREDENTIALS\n");
    std::string first = std::string("role_arn = ") + kRoleA + "\n", body = std::string("role_arn = ") + kRoleB + "\n";
    test::WriteFile(
        dir + "/config",
        "[default]\nregion = x\n"
        "[profile cfg]\naws_access_key_id = CFG\naws_secret_access_key = s3\n"
        "[profile both]\naws_access_key_id = FROMCONFIG\naws_secret_access_key = s4\n"
        "[profile role-a]\n" +
            first +
            "source_profile = source\nrole_session_name = nightly\n"
            "[profile role-and-keys]\n" +
            first +
            "source_profile = source\naws_access_key_id = IGNORED\naws_secret_access_key = x\n"
            "[profile chained]\n" +
            first +
            "source_profile = role-b\n"
            "[profile role-b]\n" +
            body +
            "source_profile = source\n"
            "[profile self]\n" +
            first +
            "source_profile = self\naws_access_key_id = AKSOURCE\naws_secret_access_key = source/secret\n"
            "[profile self-without-keys]\n" +
            first +
            "source_profile = self-without-keys\n"
            "[profile loop-a]\n" +
            first +
            "source_profile = loop-b\n"
            "[profile loop-b]\n" +
            body +
            "source_profile = loop-a\n"
            "[profile web]\nrole_arn = arn:aws:iam::123456789012:role/profile-web\nweb_identity_token_file = " +
            dir +
            "/profile-token\n"
            "[profile process]\ncredential_process = \"" +
            dir +
            "/good-process\"\n"
            "[profile keys-and-process]\naws_access_key_id = STATICWINS\naws_secret_access_key = s\n"
            "credential_process = " +
            dir +
            "/good-process\n"
            "[profile bad-process]\ncredential_process = " +
            dir +
            "/failing-process --quiet\n"
            "[profile from-container]\nrole_arn = arn:aws:iam::123456789012:role/C\ncredential_source = EcsContainer\n"
            "[profile from-imds]\nrole_arn = arn:aws:iam::123456789012:role/I\ncredential_source = "
            "Ec2InstanceMetadata\n"
            "[profile env-source]\n" +
            first +
            "credential_source = Environment\n"
            "[profile odd-source]\n" +
            first +
            "credential_source = Laptop\n"
            "[profile no-source]\n" +
            first + "[profile two-sources]\n" + first +
            "source_profile = source\ncredential_source = Environment\n"
            "[profile mfa]\n" +
            first +
            "source_profile = source\nmfa_serial = arn:aws:iam::123456789012:mfa/ops\n"
            "[profile missing-source]\n" +
            first +
            "source_profile = nowhere\n"
            "[profile empty-source]\n" +
            first +
            "source_profile = empty\n"
            "[profile empty]\nregion = eu-west-1\ns3 =\n  aws_access_key_id = NESTED\n  aws_secret_access_key = x\n"
            "[profile ext]\nrole_arn = arn:aws:iam::123456789012:role/ext\nsource_profile = source\nexternal_id = "
            "ext-1\n"
            "duration_seconds = 1800\n"
            "[profile denied]\nrole_arn = arn:aws:iam::123456789012:role/denied\nsource_profile = source\n"
            "[profile short]\n" +
            first +
            "source_profile = source\nduration_seconds = 60\n"
            "[sso-session corp]\naws_access_key_id = NOTAPROFILE\n");
  }

  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    test::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
  }

  std::map<std::string, std::string> base() {
    return {{"HOME", test::MakeTempDir("aws-home")},
            {"AWS_SHARED_CREDENTIALS_FILE", dir + "/credentials"},
            {"AWS_CONFIG_FILE", dir + "/config"},
            {"AWS_ENDPOINT_URL_STS", sts.Url()},
            {"AWS_EC2_METADATA_DISABLED", "true"}};
  }

  Result<Credentials> get(std::map<std::string, std::string> vars) {
    Env env{std::move(vars)};
    ChainOptions o = env.options();
    o.region = "eu-west-3";
    return DefaultCredentialsChain(o)->Get();
  }

  // The winner of a run: the key id of fixed credentials, the STS request behind temporary ones,
  // or the error.
  std::string winner(const Result<Credentials>& got) {
    if (!got.ok()) return "error: " + got.message();
    for (const auto& call : sts.Calls())
      if (!call.issuedToken.empty() && call.issuedToken == got->sessionToken)
        return call.action + " " + call.form.at("RoleArn").substr(call.form.at("RoleArn").rfind('/') + 1);
    return got->accessKeyId;
  }

  std::string dir = test::MakeTempDir("aws-files");
  test::FakeSts sts;
  FakeServer container, imds;
};

TEST_F(Chain, WhichSourceWins) {
  const std::map<std::string, std::string> envKeys = {{"AWS_ACCESS_KEY_ID", "ENV"}, {"AWS_SECRET_ACCESS_KEY", "s"}};
  const std::map<std::string, std::string> envWeb = {{"AWS_WEB_IDENTITY_TOKEN_FILE", dir + "/env-token"},
                                                     {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/env-web"},
                                                     {"AWS_ROLE_SESSION_NAME", "pod"}};
  auto with = [&](std::initializer_list<std::map<std::string, std::string>> parts) {
    auto vars = base();
    for (const auto& part : parts)
      for (const auto& [k, v] : part) vars[k] = v;
    return vars;
  };
  auto profile = [](const std::string& name) { return std::map<std::string, std::string>{{"AWS_PROFILE", name}}; };
  const std::map<std::string, std::string> containerVar = {
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", container.Url() + "/creds"}};
  const std::map<std::string, std::string> imdsOn = {{"AWS_EC2_METADATA_DISABLED", ""},
                                                     {"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.Url()}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string winner;
  };
  for (const auto& c : std::vector<Case>{
           // The order of the sources.
           {"environment keys first", with({envKeys, envWeb, containerVar, imdsOn}), "ENV"},
           {"environment keys before a named profile", with({envKeys, profile("role-a")}), "ENV"},
           {"half a key pair falls through", with({{{"AWS_ACCESS_KEY_ID", "ENV"}}}), "FILEDEFAULT"},
           {"web identity of the environment next", with({envWeb, profile("work"), containerVar}),
            "AssumeRoleWithWebIdentity env-web"},
           {"a role without its token file is no source", with({{{"AWS_ROLE_ARN", kRoleA}}}), "FILEDEFAULT"},
           {"a token file without its role", with({{{"AWS_WEB_IDENTITY_TOKEN_FILE", dir + "/env-token"}}}),
            "error: AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not"},
           {"then the default profile", with({containerVar, imdsOn}), "FILEDEFAULT"},
           {"a profile with nothing to offer falls through", with({profile("empty"), containerVar}), "CONTAINER"},
           {"then the container",
            with({{{"HOME", dir + "/nowhere"}, {"AWS_SHARED_CREDENTIALS_FILE", ""}, {"AWS_CONFIG_FILE", ""}},
                  containerVar,
                  imdsOn}),
            "CONTAINER"},
           {"then instance metadata", with({profile("empty"), imdsOn}), "IMDS"},
           {"nothing anywhere", with({profile("empty")}),
            "error: no AWS credentials found: set -awsaccesskeyid and -awssecretkey, AWS_ACCESS_KEY_ID and "
            "AWS_SECRET_ACCESS_KEY, AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN, or a profile in the shared "
            "credentials or config file, or run where container or instance credentials are available"},
           {"a named profile that does not exist", with({profile("nope"), containerVar}),
            "error: AWS profile \"nope\" not found in the shared credentials or config file"},
           // Inside a profile: a role before static keys before a helper.
           {"static keys of a named profile", with({profile("work")}), "FILEWORK"},
           {"static keys of the config file", with({profile("cfg")}), "CFG"},
           {"the credentials file's key over the config file's", with({profile("both")}), "FROMCREDENTIALS"},
           {"an assumed role", with({profile("role-a")}), "AssumeRole A"},
           {"a role before the profile's own keys", with({profile("role-and-keys")}), "AssumeRole A"},
           {"a chain of roles", with({profile("chained")}), "AssumeRole A"},
           {"a profile that is its own source", with({profile("self")}), "AssumeRole A"},
           {"a web identity profile", with({profile("web")}), "AssumeRoleWithWebIdentity profile-web"},
           {"a credential_process helper", with({profile("process")}), "AKPROC"},
           {"static keys before a helper", with({profile("keys-and-process")}), "STATICWINS"},
           {"a role over the container's credentials", with({profile("from-container"), containerVar}), "AssumeRole C"},
           {"a role over instance credentials", with({profile("from-imds"), imdsOn}), "AssumeRole I"},
           // What a profile cannot be.
           {"a cycle of source profiles", with({profile("loop-a")}),
            "error: AWS profiles form a cycle through source_profile: loop-a -> loop-b -> loop-a"},
           {"its own source without keys", with({profile("self-without-keys")}),
            "error: AWS profile \"self-without-keys\": source_profile names the profile itself, which has no "
            "aws_access_key_id and aws_secret_access_key"},
           {"a role without a source", with({profile("no-source")}),
            "error: AWS profile \"no-source\": role_arn needs source_profile, credential_source or "
            "web_identity_token_file"},
           {"two sources", with({profile("two-sources")}),
            "error: AWS profile \"two-sources\": only one of source_profile, credential_source and "
            "web_identity_token_file may be set"},
           {"an MFA code", with({profile("mfa")}),
            "error: AWS profile \"mfa\": mfa_serial asks for an MFA code, which this tool cannot ask for"},
           {"a source profile that does not exist", with({profile("missing-source")}),
            "error: AWS profile \"missing-source\": source_profile \"nowhere\" not found"},
           {"a source profile without credentials", with({profile("empty-source")}),
            "error: AWS profile \"empty-source\": source_profile \"empty\" has no credentials"},
           {"the environment as source, without keys", with({profile("env-source")}),
            "error: AWS profile \"env-source\": credential_source Environment needs AWS_ACCESS_KEY_ID and "
            "AWS_SECRET_ACCESS_KEY"},
           {"the container as source, without it", with({profile("from-container")}),
            "error: AWS profile \"from-container\": credential_source EcsContainer needs "
            "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or AWS_CONTAINER_CREDENTIALS_FULL_URI"},
           {"an unknown credential source", with({profile("odd-source")}),
            "error: AWS profile \"odd-source\": credential_source \"Laptop\" is not one of Environment, "
            "Ec2InstanceMetadata and EcsContainer"},
           {"a duration STS refuses", with({profile("short")}),
            "error: AWS profile \"short\": duration_seconds must be a number of seconds from 900 to 43200"},
           {"a failing helper", with({profile("bad-process")}),
            "error: AWS profile \"bad-process\": credential_process: it ended with exit status 1"},
           {"a refused role", with({profile("denied")}),
            "error: AWS profile \"denied\": STS AssumeRole: 403 Forbidden: AccessDenied: Not authorized to perform "
            "sts:AssumeRole"},
           {"the STS endpoint over plain http elsewhere",
            with({profile("role-a"), {{"AWS_ENDPOINT_URL_STS", "http://sts.example"}}}),
            "error: AWS profile \"role-a\": the STS endpoint \"http://sts.example\" must use https or a loopback "
            "address"},
           {"the container over plain http elsewhere",
            with({{{"AWS_SHARED_CREDENTIALS_FILE", ""}, {"AWS_CONFIG_FILE", ""}},
                  {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://example.com/creds"}}}),
            "error: the container credentials endpoint \"http://example.com/creds\" must use https or a loopback "
            "address"},
       }) {
#ifdef _WIN32
    // The credential helpers of this test are shell scripts.
    if (std::string(c.name).find("helper") != std::string::npos) continue;
#endif
    std::string got = winner(get(c.env));
    EXPECT_EQ(got, c.winner) << c.name;
    EXPECT_EQ(got.find(kSecret), std::string::npos) << c.name;
  }
}

TEST_F(Chain, RolesAreAssumedHopByHopWithTheirSettings) {
  auto vars = base();
  vars["AWS_PROFILE"] = "chained";
  ASSERT_TRUE(get(vars).ok());
  auto calls = sts.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The source profile's role first, signed with its long-term keys; then the profile's own,
  // signed with what the first hop returned.
  EXPECT_EQ(calls[0].form.at("RoleArn"), kRoleB);
  EXPECT_EQ(calls[0].accessKeyId, "AKSOURCE");
  EXPECT_EQ(calls[0].securityToken, "");
  EXPECT_EQ(calls[1].form.at("RoleArn"), kRoleA);
  EXPECT_EQ(calls[1].accessKeyId, "ASIASTS");
  EXPECT_EQ(calls[1].securityToken, calls[0].issuedToken);
  EXPECT_EQ(calls[1].form.at("RoleSessionName").rfind("vantry-cli-", 0), 0u);
  // Signed for the bucket's region.
  EXPECT_NE(sts.Requests()[1].Header("Authorization").find("/eu-west-3/sts/aws4_request"), std::string::npos);

  vars["AWS_PROFILE"] = "ext";
  ASSERT_TRUE(get(vars).ok());
  EXPECT_EQ(sts.Calls().back().form,
            (std::map<std::string, std::string>{{"Action", "AssumeRole"},
                                                {"Version", "2011-06-15"},
                                                {"RoleArn", "arn:aws:iam::123456789012:role/ext"},
                                                {"RoleSessionName", sts.Calls().back().form.at("RoleSessionName")},
                                                {"ExternalId", "ext-1"},
                                                {"DurationSeconds", "1800"}}));
  vars["AWS_PROFILE"] = "role-a";
  ASSERT_TRUE(get(vars).ok());
  EXPECT_EQ(sts.Calls().back().form.at("RoleSessionName"), "nightly");
}

TEST_F(Chain, WebIdentityTokenIsReadAgainAtEveryRefresh) {
  auto now = *ParseIsoTime("2030-01-01T00:00:00Z");
  sts.SetClock([&now] { return now; });
  sts.AllowWebIdentity("arn:aws:iam::123456789012:role/env-web", "token-1");
  auto vars = base();
  vars["AWS_WEB_IDENTITY_TOKEN_FILE"] = dir + "/rotating";
  vars["AWS_ROLE_ARN"] = "arn:aws:iam::123456789012:role/env-web";
  test::WriteFile(dir + "/rotating", "token-1");
  Env env{vars};
  ChainOptions options2 = env.options();
  options2.region = "eu-west-3";
  options2.now = [&now] { return now; };
  auto chain = DefaultCredentialsChain(options2);

  ASSERT_EQ(chain->Get()->sessionToken, "STS-SESSION-1");
  // The platform rotates the token in place; the next refresh sends the new one.
  test::WriteFile(dir + "/rotating", "token-2\n");
  sts.AllowWebIdentity("arn:aws:iam::123456789012:role/env-web", "token-2");
  now += std::chrono::minutes(54);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-1");
  now += std::chrono::minutes(2);  // within 5 minutes of the expiry
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-2");
  EXPECT_EQ(sts.Calls().back().form.at("WebIdentityToken"), "token-2");

  // A token file that went missing is reported with its path, and the valid credentials stay in
  // use meanwhile; the refresh is not tried again on every request.
  std::filesystem::remove(dir + "/rotating");
  now += std::chrono::minutes(56);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-2");
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-2");
  EXPECT_EQ(sts.Calls().size(), 2u);
  now += std::chrono::minutes(5);  // expired
  auto got = chain->Get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "web identity: cannot read the web identity token file: open " + dir +
                               "/rotating: No such file or directory");
  test::WriteFile(dir + "/rotating", " \n");
  EXPECT_EQ(chain->Get().message(), "web identity: the web identity token file " + dir + "/rotating is empty");
}

TEST_F(Chain, ShortLivedCredentialsAreUsedForHalfTheirLife) {
  auto now = *ParseIsoTime("2030-01-01T00:00:00Z");
  sts.SetClock([&now] { return now; });
  sts.Issue("ASIASTS", "sts/secret", std::chrono::seconds(120));
  auto vars = base();
  vars["AWS_PROFILE"] = "role-a";
  Env env{vars};
  ChainOptions options2 = env.options();
  options2.region = "eu-west-3";
  options2.now = [&now] { return now; };
  auto chain = DefaultCredentialsChain(options2);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-1");
  now += std::chrono::seconds(59);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-1");
  now += std::chrono::seconds(1);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-2");

  // Credentials that look expired on arrival, to a clock ahead of the issuer's, serve for ten
  // seconds before the next request to STS.
  sts.Issue("ASIASTS", "sts/secret", std::chrono::seconds(-30));
  now += std::chrono::seconds(60);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-3");
  now += std::chrono::seconds(9);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-3");
  now += std::chrono::seconds(1);
  EXPECT_EQ(chain->Get()->sessionToken, "STS-SESSION-4");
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

// An endpoint that answers a few bytes a second is given up once the request's deadline passes,
// with the endpoint's name.
TEST(Credentials, EachCredentialRequestEndsByItsDeadline) {
  std::string dir = test::MakeTempDir("aws-deadline");
  test::WriteFile(dir + "/token", "web-token");
  std::string document = credentialsJson("C", "2999-01-01T00:00:00Z");
  test::RawHttpServer trickle({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) +
                               "\r\n\r\n" + document},
                              std::chrono::milliseconds(250));
  struct Case {
    std::map<std::string, std::string> vars;
    std::string error;
  } cases[] = {
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", trickle.Url() + "/c"}},
       "container credentials: the server at " + trickle.Url() + " did not complete its answer within 1 seconds"},
      {{{"AWS_WEB_IDENTITY_TOKEN_FILE", dir + "/token"},
        {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/env-web"},
        {"AWS_ENDPOINT_URL_STS", trickle.Url()}},
       "web identity: STS AssumeRoleWithWebIdentity: the server at " + trickle.Url() +
           " did not complete its answer within 1 seconds"},
  };
  for (auto& c : cases) {
    Env env{c.vars};
    env.vars["HOME"] = dir;
    ChainOptions options = env.options();
    options.metadataDeadlineSeconds = 1;
    options.stsDeadlineSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    auto got = DefaultCredentialsChain(options)->Get();
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.message(), c.error);
    // STS is asked three times.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.error;
  }
}

// A path that names something endless (a device, or a log that grows) ends in an error naming
// the file, not in a process that takes memory until it is killed.
TEST(Credentials, EveryFileOfTheChainIsReadWithinItsLimit) {
  FakeServer container;
  container.On("GET", "/c", {200, credentialsJson("C", "2999-01-01T00:00:00Z")});
  std::string dir = test::MakeTempDir("aws-limits");
  test::WriteFile(dir + "/large", std::string((16 << 20) + 1, '#'));
  struct Case {
    std::string variable, path, error;
  };
  std::vector<Case> cases = {
      {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", dir + "/large",
       "container credentials: the container authorization token file " + dir + "/large is larger than 1 MiB"},
      {"AWS_CONFIG_FILE", dir + "/large", "the shared config file " + dir + "/large is larger than 16 MiB"},
      {"AWS_SHARED_CREDENTIALS_FILE", dir + "/large",
       "the shared credentials file " + dir + "/large is larger than 16 MiB"},
  };
#ifndef _WIN32
  cases.push_back({"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/dev/zero",
                   "container credentials: the container authorization token file /dev/zero is larger than 1 MiB"});
  cases.push_back({"AWS_CONFIG_FILE", "/dev/zero", "the shared config file /dev/zero is larger than 16 MiB"});
#endif
  for (const auto& c : cases) {
    Env env{{{"HOME", dir}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", container.Url() + "/c"}, {c.variable, c.path}}};
    auto got = DefaultCredentialsChain(env.options())->Get();
    ASSERT_FALSE(got.ok()) << c.variable << " " << c.path;
    EXPECT_EQ(got.message(), c.error);
  }
  EXPECT_TRUE(container.Requests().empty());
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
  ChainOptions options2 = env.options();
  options2.now = [&now] { return now; };
  auto chain = DefaultCredentialsChain(options2);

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
  Env env{{{"HOME", test::MakeTempDir("aws-home")},
           {"AWS_CONTAINER_CREDENTIALS_FULL_URI", url},
           {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "tok"}}};
  auto got = DefaultCredentialsChain(env.options())->Get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "the container credentials endpoint \"http://127.0.0.1.nip.io:" +
                               std::to_string(lookalike.Port()) + "/c\" must use https or a loopback address");
  EXPECT_TRUE(lookalike.Requests().empty());
}

TEST(Credentials, IsoTimesAreHeldWithinTheClocksRange) {
  EXPECT_EQ(ParseIsoTime("1970-01-02T00:00:01Z")->time_since_epoch(), std::chrono::seconds(86401));
  EXPECT_EQ(ParseIsoTime("2024-02-29T12:00:00.123Z"), ParseIsoTime("2024-02-29T13:00:00+01:00"));
  EXPECT_FALSE(ParseIsoTime("tomorrow"));
  EXPECT_EQ(ParseIsoTime("9999-12-31T23:59:59Z")->time_since_epoch(), std::chrono::seconds(7000000000));
}

}  // namespace
}  // namespace vantry::s3
