// A private certificate authority for S3 and STS: named by AWS_CA_BUNDLE or a profile's
// ca_bundle, it is trusted instead of the system's store; without it, or with another, the
// endpoints are refused; a bundle that cannot be used is a clear error.
#include "cloud/s3/ca_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/strings.h"
#include "support/db_writer.h"
#include "support/fake_lock_objects.h"
#include "support/fake_server.h"
#include "support/fake_sts.h"
#include "support/private_ca.h"
#include "support/run_cli.h"

namespace vantry {
namespace {

using test::MakeTempDir;
using test::WriteFile;

s3::EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& n) {
    auto it = vars.find(n);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(CaBundle, FilesThatCannotServeAreRefusedByName) {
  test::PrivateCa ca, other("Another CA");
  std::string dir = MakeTempDir("ca-bundle");
  WriteFile(dir + "/one.pem", ca.CertificatePem());
  WriteFile(dir + "/two.pem", "# internal roots\n" + ca.CertificatePem() + other.CertificatePem());
  WriteFile(dir + "/empty.pem", "");
  WriteFile(dir + "/blank.pem", " \n\r\n");
  WriteFile(dir + "/key.pem", ca.IssueServer().keyPem);
  WriteFile(dir + "/garbage.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
  std::filesystem::create_directories(dir + "/folder.pem");
  struct Case {
    std::string file;
    std::string error;  // empty: the file's text comes back
  };
  for (const auto& c : std::vector<Case>{
           {"one.pem", ""},
           {"two.pem", ""},
           {"missing.pem", "cannot read the CA bundle: open " + dir + "/missing.pem: No such file or directory"},
           {"empty.pem", "the CA bundle " + dir + "/empty.pem is empty"},
           {"blank.pem", "the CA bundle " + dir + "/blank.pem is empty"},
           {"key.pem", "the CA bundle " + dir + "/key.pem holds no PEM certificate"},
           {"garbage.pem", "the CA bundle " + dir + "/garbage.pem holds no PEM certificate"},
#ifdef _WIN32
           // Windows does not open a directory; Linux opens it and fails the read.
           {"folder.pem", "cannot read the CA bundle: open " + dir + "/folder.pem: Is a directory"},
#else
           {"folder.pem", "cannot read the CA bundle: read " + dir + "/folder.pem: Is a directory"},
#endif
       }) {
    auto got = s3::ReadCaBundle(dir + "/" + c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.file << ": " << got.message();
      EXPECT_EQ(*got, test::ReadFile(dir + "/" + c.file)) << c.file;
    } else {
      ASSERT_FALSE(got.ok()) << c.file;
      EXPECT_EQ(got.message(), c.error) << c.file;
    }
  }

  // The variable first, then the selected profile's setting.
  WriteFile(dir + "/config", "[default]\nca_bundle = " + dir + "/two.pem\n[profile corp]\nca_bundle = " + dir +
                                 "/one.pem\n");
  auto bundle = [&](std::map<std::string, std::string> env) {
    env["AWS_CONFIG_FILE"] = dir + "/config";
    env["AWS_SHARED_CREDENTIALS_FILE"] = dir + "/none";
    auto got = s3::LoadCaBundle(envOf(env));
    return got.ok() ? *got : "error: " + got.message();
  };
  EXPECT_EQ(bundle({}), test::ReadFile(dir + "/two.pem"));
  EXPECT_EQ(bundle({{"AWS_PROFILE", "corp"}}), ca.CertificatePem());
  EXPECT_EQ(bundle({{"AWS_CA_BUNDLE", dir + "/empty.pem"}}), "error: the CA bundle " + dir + "/empty.pem is empty");
  EXPECT_EQ(s3::LoadCaBundle(envOf({{"HOME", dir + "/nowhere"}})).value(), "");
}

// A differential backup of an unchanged database against an S3 endpoint behind TLS, which only
// has to answer the checksum questions and the look for uploads that killed runs left.
class PrivateCaEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    db = MakeTempDir("ca-db");
    std::filesystem::create_directories(db + "/index");
    WriteFile(db + "/chaser.chk", "12345678");
    WriteFile(db + "/index/indexmap", "map");
    stored = {{"/bkt/b/chaser.chk", test::Md5Hex("12345678")}, {"/bkt/b/index/indexmap", test::Md5Hex("map")}};
    dir = MakeTempDir("ca-files");
    WriteFile(dir + "/ca.pem", ca.CertificatePem());
    WriteFile(dir + "/other.pem", other.CertificatePem());
    auto id = ca.IssueServer();
    s3 = std::make_unique<test::FakeServer>(id.certPem, id.keyPem);
    s3->SetHandler([this](const test::RecordedRequest& request) {
      if (auto answer = locks.Answer(request)) return *answer;
      if (request.method == "GET" && request.target.find("uploads=") != std::string::npos)
        return test::FakeResponse{200, "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated></ListMultipartUploadsResult>",
                                  "application/xml", {}};
      auto it = stored.find(request.target);
      if (request.method != "HEAD" || it == stored.end()) return test::FakeResponse{500, "", "", {}};
      return test::FakeResponse{200, "", "", {{"x-amz-meta-vantry-cli-md5", it->second}}};
    });
    auto stsId = ca.IssueServer();
    sts = std::make_unique<test::FakeSts>(stsId.certPem, stsId.keyPem);
    sts->AllowWebIdentity("arn:aws:iam::123456789012:role/r", "tok-123456");
    WriteFile(dir + "/token", "tok-123456");
  }

  test::RunResult backup(std::map<std::string, std::string> env, bool keys = true) {
    test::RunOptions options;
    options.env = {{"HOME", MakeTempDir("ca-home")}, {"AWS_EC2_METADATA_DISABLED", "true"},
             {"AWS_ENDPOINT_URL_S3", s3->Url()}, {"AWS_ENDPOINT_URL_STS", sts->Url()}};
    for (const auto& [k, v] : env) options.env[k] = v;
    options.unsetEnv = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_PROFILE", "AWS_CA_BUNDLE", "AWS_ENDPOINT_URL",
                  "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE"};
    std::vector<std::string> args = {"admin", "s3_backup", "-databasesource", db, "-databasedestination", "b",
                                     "-s3bucket", "bkt", "-awsregion", "us-east-1", "-differential"};
    if (keys) args.insert(args.end(), {"-awsaccesskeyid", "AK", "-awssecretkey", "SK"});
    return test::RunCli(args, options);
  }

  test::PrivateCa ca, other{"Another CA"};
  test::FakeLockObjects locks;
  std::unique_ptr<test::FakeServer> s3;
  std::unique_ptr<test::FakeSts> sts;
  std::map<std::string, std::string> stored;
  std::string db, dir;
};

TEST_F(PrivateCaEndpoints, S3IsReachedThroughTheBundleOnly) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool reached;
  };
  std::string config = dir + "/config";
  WriteFile(config, "[default]\nca_bundle = " + dir + "/ca.pem\n");
  for (const auto& c : std::vector<Case>{
           {"AWS_CA_BUNDLE", {{"AWS_CA_BUNDLE", dir + "/ca.pem"}}, true},
           {"the profile's ca_bundle", {{"AWS_CONFIG_FILE", config}}, true},
           {"the system's store", {}, false},
           {"a bundle of another authority", {{"AWS_CA_BUNDLE", dir + "/other.pem"}}, false},
           {"the variable over the profile", {{"AWS_CONFIG_FILE", config}, {"AWS_CA_BUNDLE", dir + "/other.pem"}},
            false},
       }) {
    size_t before = s3->Requests().size();
    auto r = backup(c.env);
    if (c.reached) {
      EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.out << r.err;
      size_t heads = 0;
      for (size_t i = before; i < s3->Requests().size(); ++i) heads += s3->Requests()[i].method == "HEAD";
      EXPECT_EQ(heads, stored.size()) << c.name;
    } else {
      EXPECT_EQ(r.exitCode, 1) << c.name;
      EXPECT_NE(r.err.find("SSL certificate problem"), std::string::npos) << c.name << "\n" << r.err;
      EXPECT_EQ(s3->Requests().size(), before) << c.name;
    }
  }
}

TEST_F(PrivateCaEndpoints, StsIsReachedThroughTheBundleOnly) {
  std::map<std::string, std::string> web = {{"AWS_WEB_IDENTITY_TOKEN_FILE", dir + "/token"},
                                            {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/r"}};
  auto withBundle = web;
  withBundle["AWS_CA_BUNDLE"] = dir + "/ca.pem";
  auto result = backup(withBundle, false);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  ASSERT_EQ(sts->Calls().size(), 1u);
  EXPECT_EQ(sts->Calls()[0].refusal, "");

  // Without the bundle, or with another authority's, STS is refused before anything is sent.
  for (const std::string& bundle : {std::string(), dir + "/other.pem"}) {
    withBundle["AWS_CA_BUNDLE"] = bundle;
    result = backup(withBundle, false);
    EXPECT_EQ(result.exitCode, 1) << bundle;
    EXPECT_NE(result.err.find("web identity: STS AssumeRoleWithWebIdentity: POST \"" + sts->Url() +
                         "/\": SSL certificate problem"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("tok-123456"), std::string::npos);
    EXPECT_EQ(sts->Calls().size(), 1u);
  }
}

}  // namespace
}  // namespace vantry
