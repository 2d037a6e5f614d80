// Every source of credentials the way operators provide them, each taken through a backup and a
// restore against s3rver with STS faked: the secrets stay out of every output and of the process
// list, a source that fails ends the command with a clear error, and temporary credentials are
// replaced in the middle of a multipart upload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "base/base64.h"
#include "base/strings.h"
#include "cloud/s3/credentials.h"
#include "cloud/s3/optimized_s3_uploader.h"
#include "cloud/s3/s3_client.h"
#include "platform/files.h"
#include "support/db_writer.h"
#include "support/fake_server.h"
#include "support/fake_sts.h"
#include "support/process_list.h"
#include "support/run_cli.h"
#include "support/store_output.h"
#include "support/test_services.h"
#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace vantry {
namespace {

using test::MakeTempDir;
using test::ReadFile;
using test::RunCli;
using test::RunOptions;
using test::WriteFile;

constexpr const char* kRole = "arn:aws:iam::123456789012:role/vantry-backup";
constexpr const char* kWebToken = "eyJhbGciOiJSUzI1NiJ9.c2VydmljZWFjY291bnQ.V2ViVG9rZW5TZWNyZXQ";
constexpr const char* kBaseSecret = "BaSe/PrOfIlE/SeCrEt";

class CredentialSources : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_SERVICE(svc, "s3rver");
    endpoint = svc.Get("S3RVER_ENDPOINT");
    bucket = svc.Get("S3RVER_BUCKET");
    s3Key = svc.Get("S3RVER_ACCESS_KEY");
    s3Secret = svc.Get("S3RVER_SECRET_KEY");
    // STS hands out what s3rver accepts, each time with a session token of its own.
    sts.Issue(s3Key, s3Secret, std::chrono::hours(1));
    sts.AllowWebIdentity(kRole, kWebToken);
    sts.AllowAssumeRole(kRole, "AKIABASEPROFILE", kBaseSecret);

    prefix = std::string("sources/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    db = MakeTempDir("sources-db");
    std::filesystem::create_directories(db + "/index");
    WriteFile(db + "/chaser.chk", std::string("\x10\0\0\0\0\0\0\0", 8));
    WriteFile(db + "/writer.chk", test::LittleEndian64(0x20));
    WriteFile(db + "/chunk-000000.000000", test::RandomChunk(0, 6 << 20, 1));
    WriteFile(db + "/index/indexmap", test::IndexMapText(2, 0x10, 0x10, {}));
    // The files the chain reads sit under names outside ASCII, as in a user's own folders.
    files = MakeTempDir("sources-files") + "/Donn\xc3\xa9" "es/\xe6\x97\xa5\xe6\x9c\xac";
    ASSERT_TRUE(platform::CreateDirectories(files).ok());
  }

  // A credential_process line: a script here, and on Windows the test helper program (copied to
  // a folder with a blank in its name) that prints what the script prints.
  std::string helperLine(const std::string& script, const std::vector<std::string>& windowsArgs) {
#ifdef _WIN32
    (void)script;
    std::string copy = files + "/cred helpers/helper.exe";
    EXPECT_TRUE(platform::CreateDirectories(files + "/cred helpers").ok());
    EXPECT_TRUE(CopyFileW(platform::WidePath(VANTRY_TEST_HELPER_PATH).c_str(), platform::WidePath(copy).c_str(), FALSE));
    std::string line = "'" + copy + "'";
    for (const auto& a : windowsArgs) line += " '" + a + "'";
    return line;
#else
    (void)windowsArgs;
    return script;
#endif
  }

  // Keeps the chain away from the machine's own files, variables and metadata service.
  RunOptions options(const std::map<std::string, std::string>& extra) {
    RunOptions options2;
    options2.env = {{"HOME", MakeTempDir("sources-home")},
             {"AWS_EC2_METADATA_DISABLED", "true"},
             {"AWS_ENDPOINT_URL_S3", endpoint},
             {"AWS_ENDPOINT_URL_STS", sts.Url()}};
    for (const auto& [k, v] : extra) options2.env[k] = v;
    options2.unsetEnv = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                  "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_ENDPOINT_URL",
                  "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN", "AWS_CA_BUNDLE", "AWS_SHARED_CREDENTIALS_FILE",
                  "AWS_CONFIG_FILE"};
    return options2;
  }

  std::string file(const std::string& name, const std::string& content, unsigned mode = 0600) {
    std::string path = files + "/" + name;
    WriteFile(path, content);
    chmod(path.c_str(), mode);
    return path;
  }

  test::RunResult backup(const std::map<std::string, std::string>& env, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> a = {"admin", "s3_backup", "-databasesource", db, "-databasedestination", prefix,
                                  "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"};
    a.insert(a.end(), extra.begin(), extra.end());
    return RunCli(a, options(env));
  }
  test::RunResult restore(const std::map<std::string, std::string>& env, const std::string& into,
                          const std::vector<std::string>& extra = {}) {
    std::vector<std::string> first = {"admin", "s3_restore", "-databasesource", into, "-databasedestination", prefix,
                                  "-s3bucket", bucket, "-awsregion", "us-east-1", "-y"};
    first.insert(first.end(), extra.begin(), extra.end());
    return RunCli(first, options(env));
  }

  void expectNothingSecret(const test::RunResult& result, const std::string& what) {
    for (const std::string& secret : {std::string(kWebToken), std::string(kBaseSecret), std::string("STS-SESSION-"),
                                      std::string("PrOcEsS-ToKeN"), std::string("FiLe/SeCrEt"),
                                      std::string("FiLe-ToKeN"), std::string("TaSk-ToKeN")}) {
      EXPECT_EQ(result.out.find(secret), std::string::npos) << what << ": " << secret << " on standard output";
      EXPECT_EQ(result.err.find(secret), std::string::npos) << what << ": " << secret << " on standard error";
    }
  }

  test::FakeSts sts;
  std::string endpoint, bucket, s3Key, s3Secret, prefix, db, files;
};

TEST_F(CredentialSources, EachSourceBacksUpAndRestores) {
  // The helper prints s3rver's keys as temporary credentials valid for an hour.
  std::string helper = helperLine("\"" + file("creds helper.sh",
                                               "#!/bin/sh\n[ \"$1\" = --role ] || exit 9\n"
                                               "printf '{\"Version\":1,\"AccessKeyId\":\"%s\",\"SecretAccessKey\":"
                                               "\"%s\",\"SessionToken\":\"PrOcEsS-ToKeN\",\"Expiration\":\"%s\"}' " +
                                                   s3Key + " " + s3Secret +
                                                   " \"$(date -u -d '+1 hour' +%Y-%m-%dT%H:%M:%SZ)\"\n",
                                               0700) +
                                      "\" --role backup",
                                  {"creds", s3Key, s3Secret});
  std::string token = file("token", kWebToken);
  std::string credentials =
      file("credentials", "[base]\naws_access_key_id = AKIABASEPROFILE\naws_secret_access_key = " +
                              std::string(kBaseSecret) + "\n");
  std::string config = file("config", "[profile assume]\nrole_arn = " + std::string(kRole) +
                                          "\nsource_profile = base\nrole_session_name = nightly-backup\n"
                                          "[profile pod]\nrole_arn = " + kRole + "\nweb_identity_token_file = " +
                                          token + "\n[profile helper]\ncredential_process = " + helper +
                                          "\n[profile ecs]\nrole_arn = " + kRole +
                                          "\ncredential_source = EcsContainer\n");
  std::string secretFile = file("secret", s3Secret + "\n");
  std::string tokenFile = file("session-token", "FiLe-ToKeN\r\n");
  // The task role of a container, as the agent serves it, is the source of a role of its own.
  test::FakeServer agent;
  agent.On("GET", "/v2/credentials/task", {200, "{\"AccessKeyId\":\"ASIATASKROLE\",\"SecretAccessKey\":\"" +
                                                    std::string(kBaseSecret) + "\",\"Token\":\"TaSk-ToKeN\","
                                                    "\"Expiration\":\"2999-01-01T00:00:00Z\"}"});
  sts.AllowAssumeRole(kRole, "ASIATASKROLE", kBaseSecret, "", "TaSk-ToKeN");
  const std::map<std::string, std::string> files = {{"AWS_SHARED_CREDENTIALS_FILE", credentials},
                                                    {"AWS_CONFIG_FILE", config}};
  auto with = [&](std::map<std::string, std::string> env) {
    for (const auto& kv : files) env.insert(kv);
    return env;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string stsAction;  // the STS request each command makes; empty: none
  };
  for (const auto& c : std::vector<Case>{
           {"web identity from the environment",
            with({{"AWS_WEB_IDENTITY_TOKEN_FILE", token}, {"AWS_ROLE_ARN", kRole}, {"AWS_ROLE_SESSION_NAME", "pod-7"}}),
            {}, "AssumeRoleWithWebIdentity"},
           {"a profile that assumes a role", with({{"AWS_PROFILE", "assume"}}), {}, "AssumeRole"},
           {"a profile with a web identity token", with({{"AWS_PROFILE", "pod"}}), {}, "AssumeRoleWithWebIdentity"},
           {"a credential_process helper", with({{"AWS_PROFILE", "helper"}}), {}, ""},
           {"a role whose source is the container",
            with({{"AWS_PROFILE", "ecs"}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", agent.Url() + "/v2/credentials/task"}}),
            {}, "AssumeRole"},
           {"keys read from files", {}, {"-awsaccesskeyid", s3Key, "-awssecretkey", "@" + secretFile, "-awstoken",
                                         "@" + tokenFile}, ""},
       }) {
    SCOPED_TRACE(c.name);
    size_t callsBefore = sts.Calls().size();
    auto r = backup(c.env, c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    bool fixed = !c.args.empty();
    EXPECT_NE(r.out.find(fixed ? "[s3] AWS credentials provided by command line\n"
                               : "[s3] using default AWS credentials chain\n"),
              std::string::npos);
    expectNothingSecret(r, "backup");

    std::string into = MakeTempDir("sources-restored");
    r = restore(c.env, into, c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectNothingSecret(r, "restore");
    for (const char* f : {"/chaser.chk", "/writer.chk", "/chunk-000000.000000", "/index/indexmap"})
      EXPECT_TRUE(ReadFile(into + f) == ReadFile(db + f)) << f;

    auto calls = sts.Calls();
    std::vector<std::string> actions;
    for (size_t i = callsBefore; i < calls.size(); ++i) actions.push_back(calls[i].action);
    if (c.stsAction.empty()) {
      EXPECT_TRUE(actions.empty());
    } else {
      // One request per command: an hour outlasts both.
      EXPECT_EQ(actions, (std::vector<std::string>{c.stsAction, c.stsAction}));
      EXPECT_EQ(calls.back().refusal, "");
    }
  }
  EXPECT_EQ(sts.Calls()[0].form.at("RoleSessionName"), "pod-7");
  EXPECT_EQ(sts.Calls()[2].form.at("RoleSessionName"), "nightly-backup");
}

TEST_F(CredentialSources, ASourceThatFailsEndsTheCommandWithItsReason) {
  std::string wrongToken = file("wrong-token", "eyJ.not-the-token.V2ViVG9rZW5TZWNyZXQ");
  const std::string printed = "{\"SecretAccessKey\":\"" + std::string(kBaseSecret) + "\"}";
  std::string failing = helperLine(
      file("failing.sh", "#!/bin/sh\necho '" + printed + "'\necho " + kBaseSecret + " >&2\nexit 4\n", 0700),
      {"print", printed, "4"});
  std::string config = file("config", "[profile failing]\ncredential_process = " + failing + "\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{
           {"a refused web identity token",
            {{"AWS_WEB_IDENTITY_TOKEN_FILE", wrongToken}, {"AWS_ROLE_ARN", kRole}},
            "web identity: STS AssumeRoleWithWebIdentity: 400 Bad Request: InvalidIdentityToken: Couldn't retrieve "
            "verification key from your identity provider"},
           {"a missing token file",
            {{"AWS_WEB_IDENTITY_TOKEN_FILE", files + "/nowhere"}, {"AWS_ROLE_ARN", kRole}},
            "web identity: cannot read the web identity token file: open " + files +
                "/nowhere: No such file or directory"},
           {"a failing helper", {{"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "failing"}},
            "AWS profile \"failing\": credential_process: it ended with exit status 4"},
           {"an unreadable CA bundle", {{"AWS_CA_BUNDLE", files + "/no-bundle.pem"}},
            "[s3] unable to load AWS SDK config, cannot read the CA bundle: open " + files +
                "/no-bundle.pem: No such file or directory"},
       }) {
    auto r = backup(c.env);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_TRUE(EndsWith(r.err, test::Colored("[error] backup failed!") + "\n")) << c.name;
    expectNothingSecret(r, c.name);
    EXPECT_EQ(r.err.find("eyJ.not-the-token"), std::string::npos) << c.name;
  }
}

TEST_F(CredentialSources, SecretFilesAreCheckedBeforeAnythingRuns) {
  std::string empty = file("empty", "\n");
  ASSERT_TRUE(platform::CreateDirectories(files + "/a-directory").ok());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"-awsaccesskeyid", "AK", "-awssecretkey", "@" + files + "/missing"},
            "[error] the file that contains the AWS secret key could not be found, please check that the supplied "
            "file path exists at " + files + "/missing"},
           {{"-awsaccesskeyid", "AK", "-awssecretkey", "S", "-awstoken", "@" + files + "/a-directory"},
            "[error] error reading " + files + "/a-directory: Is a directory"},
           {{"-awsaccesskeyid", "AK", "-awssecretkey", "@" + empty},
            "[error] the file that contains the AWS secret key is empty: " + empty},
       }) {
    for (bool isBackup : {true, false}) {
      auto r = isBackup ? backup({}, c.args) : restore({}, MakeTempDir("sources-untouched"), c.args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, test::Colored(c.err) + "\n");
    }
  }
}

TEST_F(CredentialSources, TheProcessListAndVerboseLogsHoldNoSecret) {
  // s3rver is reached through a scripted server that looks at the process list while the
  // command waits for its answers, and then passes the request on.
  std::string secretFile = file("secret", s3Secret + "\n");
  std::string tokenFile = file("token", "FiLe-ToKeN\n");
  std::vector<std::string> seen;
  std::mutex mutex2;
  test::FakeServer server;
  server.SetHandler([&](const test::RecordedRequest& req) {
    std::lock_guard<std::mutex> lock(mutex2);
    if (seen.empty()) seen = test::CommandLinesHolding(prefix);
    if (req.method == "GET" && req.target == "/admin/scavenge/current") return test::FakeResponse{200, "null"};
    // Only the scavenge check comes here; the store talks to s3rver itself.
    return test::FakeResponse{404, ""};
  });
  RunOptions options2 = options({});
  std::vector<std::string> args = {"-verbose", "-serverurl", server.Url(), "-username", "ops", "-password",
                                   "PaSs/WoRd", "admin", "s3_backup",
                                   "-databasesource", db, "-databasedestination", prefix, "-s3bucket", bucket,
                                   "-awsregion", "us-east-1", "-y", "-awsaccesskeyid", s3Key,
                                   "-awssecretkey", "@" + secretFile, "-awstoken", "@" + tokenFile};
  auto result = RunCli(args, options2);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("-awssecretkey @" + secretFile), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].find("FiLe-ToKeN"), std::string::npos);
  // The verbose lines are there, without the value of any Authorization header.
  EXPECT_NE(result.err.find("[verbose] request: "), std::string::npos);
  EXPECT_NE(server.Requests().at(0).Header("Authorization"), "");
  EXPECT_EQ(result.err.find(Base64Encode("ops:PaSs/WoRd")), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("PaSs/WoRd"), std::string::npos) << result.err;
  expectNothingSecret(result, "verbose backup");
}

// Temporary credentials that expire during an upload are replaced while its parts are in flight.
TEST_F(CredentialSources, CredentialsAreReplacedDuringAMultipartUpload) {
  // Each request of the client asks for credentials, and every ask moves the clock on by
  // 20 minutes: the hour-long credentials are replaced every third request or so.
  std::atomic<int64_t> minutes{0};
  const auto start = *s3::ParseIsoTime("2030-01-01T00:00:00Z");
  auto current = [&] { return start + std::chrono::minutes(minutes.load()); };
  sts.SetClock(current);
  std::string token = file("token", kWebToken);
  std::map<std::string, std::string> vars = {{"AWS_WEB_IDENTITY_TOKEN_FILE", token}, {"AWS_ROLE_ARN", kRole},
                                             {"AWS_ENDPOINT_URL_STS", sts.Url()}};
  s3::ChainOptions chainOptions;
  chainOptions.env = [&](const std::string& n) {
    auto it = vars.find(n);
    return it == vars.end() ? std::string() : it->second;
  };
  chainOptions.now = [&] {
    minutes += 20;
    return current();
  };
  chainOptions.region = "us-east-1";
  auto chain = s3::DefaultCredentialsChain(chainOptions);

  // Records the session token of every set of credentials the client signs with.
  struct Recording : s3::CredentialsProvider {
    std::shared_ptr<s3::CredentialsProvider> inner;
    std::mutex m;
    std::vector<std::string> tokens;
    Result<s3::Credentials> Get() override {
      auto c = inner->Get();
      std::lock_guard<std::mutex> lock(m);
      tokens.push_back(c.ok() ? c->sessionToken : "error: " + c.message());
      return c;
    }
  };
  auto recording = std::make_shared<Recording>();
  recording->inner = chain;
  auto config = s3::LoadClientConfig("us-east-1", recording, [&](const std::string& n) {
    return n == "AWS_ENDPOINT_URL_S3" ? endpoint : std::string();
  });
  ASSERT_TRUE(config.ok()) << config.message();
  s3::Client client(*config);
  test::RecordingStoreLog log;
  OptimizedS3Uploader uploader(client, 5, log);

  std::string content = test::RandomBytes(26 << 20, 9);  // 6 parts
  std::string local = file("large", content);
  ASSERT_TRUE(uploader.Upload(local, bucket, prefix + "/large", "0123456789abcdef0123456789abcdef").ok());

  auto got = client.GetObjectRange(bucket, prefix + "/large", 0, int64_t(content.size()) - 1);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_TRUE(*got == content);
  std::set<std::string> distinct(recording->tokens.begin(), recording->tokens.end());
  for (const auto& t : distinct) EXPECT_EQ(t.rfind("STS-SESSION-", 0), 0u) << t;
  // Create, six parts and Complete took several sets of credentials, each from STS.
  EXPECT_GE(distinct.size(), 3u);
  EXPECT_EQ(sts.Calls().size(), distinct.size());
}

}  // namespace
}  // namespace vantry
