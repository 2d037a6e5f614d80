// azure_backup and azure_restore with the credentials the environment names instead of
// -storageaccountkey, run as the built binary against Azurite: shared access signatures and
// connection strings, and Microsoft Entra ID tokens from a scripted token service, which an
// Azurite with OAuth checks. No run may show a key, a signature, a secret or a token.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "base/strings.h"
#include "support/azurite.h"
#include "support/backup_support.h"
#include "support/fake_entra.h"
#include "support/sas_maker.h"
#include "support/test_services.h"
#include "web/http.h"

using namespace vantry::test;

namespace {

// Every variable of the chain, so that the machine's own never takes part.
const std::vector<std::string> kChainVariables = {
    "AZURE_STORAGE_ACCOUNT", "AZURE_STORAGE_KEY",   "AZURE_STORAGE_SAS_TOKEN", "AZURE_STORAGE_CONNECTION_STRING",
    "AZURE_STORAGE_AUTH_MODE", "AZURE_TENANT_ID",   "AZURE_CLIENT_ID",         "AZURE_CLIENT_SECRET",
    "AZURE_CLIENT_CERTIFICATE_PATH", "AZURE_FEDERATED_TOKEN_FILE", "IDENTITY_ENDPOINT", "IDENTITY_HEADER"};

// The signature of a SAS as sent and as Base64 decoded from the query.
std::vector<std::string> signatureOf(const std::string& sas) {
  std::string sent = sas.substr(sas.find("sig=") + 4), plain = sent;
  for (auto [escaped, c] : {std::pair{"%2B", "+"}, std::pair{"%2F", "/"}, std::pair{"%3D", "="}})
    for (size_t at; (at = plain.find(escaped)) != std::string::npos;) plain.replace(at, 3, c);
  return {sent, plain};
}

class AzureCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("vantry-azure-creds");
    db = root + "/db";
    container = "c-" + vantry::ToLower(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::mt19937_64 rng(5);
    files = {{"chaser.chk", Checkpoint(1000)},
             {"writer.chk", Checkpoint(2000)},
             {"chunk-000000.000000", ChunkBytes(0, RandomBytes(rng, 30000), true)},
             {"index/indexmap", IndexMapText(2, 1000, 1000, {})}};
    WriteTree(db, files);
  }

  // The command with the environment given and no other credentials; the secrets named never show.
  RunResult run(const std::string& command, const std::string& into, const std::map<std::string, std::string>& env,
                std::vector<std::string> extra = {}, const std::vector<std::string>& secrets = {}) {
    std::vector<std::string> args = {"admin", command, "-databasesource", into, "-databasecontainer", container, "-y"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.cwd = root;
    options.env = TempDirEnv(root);
    for (const auto& [name, value] : env) options.env[name] = value;
    for (const auto& name : kChainVariables)
      if (!env.count(name)) options.unsetEnv.push_back(name);
    RunResult r = RunCli(args, options);
    transcript += r.out + r.err;
    for (std::string secret : secrets) {
      if (secret.empty()) continue;
      EXPECT_EQ(r.out.find(secret), std::string::npos) << "a secret shows on standard output:\n" << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << "a secret shows on standard error:\n" << r.err;
    }
    return r;
  }

  // A backup and a restore with these credentials; the restore brings the database back.
  void roundTrip(const std::map<std::string, std::string>& env, const std::string& using_,
                 const std::vector<std::string>& secrets, const std::vector<std::string>& extra = {}) {
    RunResult r = run("azure_backup", db, env, extra, secrets);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(Out("\n* Setting up backup destination") + "[azure] setting up storage client\n[azure] using " +
                         using_ + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    const std::string into = root + "/restored";
    r = run("azure_restore", into, env, extra, secrets);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto expected = files;
    expected["truncate.chk"] = files["chaser.chk"];
    EXPECT_EQ(ReadTree(into), expected);
  }

  // A container of Azurite's test account, made with its key.
  void createContainer(const Azurite& azurite, const std::string& name) {
    auto client = vantry::azure::BlobClient::Create(azurite.account, azurite.key, {azurite.endpoint});
    ASSERT_TRUE(client.ok()) << client.message();
    ASSERT_TRUE(client->CreateContainer(name).ok());
  }

  // Secrets known only once the runs are over (the tokens issued) never showed in them.
  void expectNoneShown(const std::vector<std::string>& secrets) const {
    for (const auto& secret : secrets)
      if (!secret.empty()) {
        EXPECT_EQ(transcript.find(secret), std::string::npos) << "a secret shows:\n" << transcript;
      }
  }

  std::string root, db, container;
  std::map<std::string, std::string> files;
  std::string transcript;  // every run's output
};

TEST_F(AzureCredentials, WithoutAnySourceTheKeyStaysARequiredField) {
  RunResult r = run("azure_backup", db, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err("2 errors occurred:\n\t* storageaccountname is a required field\n\t"
                       "* storageaccountkey is a required field\n\n"));
  // The account of AZURE_STORAGE_ACCOUNT stands for the option; the key is still missing.
  r = run("azure_restore", root + "/none", {{"AZURE_STORAGE_ACCOUNT", kTestAccount}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err("1 error occurred:\n\t* storageaccountkey is a required field\n\n"));
  // AZURE_STORAGE_AUTH_MODE=key is the Azure CLI's default: no source of its own.
  r = run("azure_backup", db, {{"AZURE_STORAGE_AUTH_MODE", "key"}, {"AZURE_STORAGE_ACCOUNT", kTestAccount}});
  EXPECT_EQ(r.err, Err("1 error occurred:\n\t* storageaccountkey is a required field\n\n"));
}

TEST_F(AzureCredentials, TheAccountKeyOfTheEnvironment) {
  REQUIRE_AZURITE();
  roundTrip({{"AZURE_STORAGE_SERVICE_ENDPOINT", azurite.endpoint},
             {"AZURE_STORAGE_ACCOUNT", kTestAccount},
             {"AZURE_STORAGE_KEY", kTestKey}},
            "the storage account key in AZURE_STORAGE_KEY", {kTestKey});
}

TEST_F(AzureCredentials, AnAccountSasWithOrWithoutItsQuestionMark) {
  REQUIRE_AZURITE();
  const std::string sas = AccountSas(kTestAccount, kTestKey);
  for (const std::string& given : {sas, "?" + sas}) {
    SCOPED_TRACE(given.substr(0, 1));
    roundTrip({{"AZURE_STORAGE_SERVICE_ENDPOINT", azurite.endpoint},
               {"AZURE_STORAGE_ACCOUNT", kTestAccount},
               {"AZURE_STORAGE_SAS_TOKEN", given}},
              "the shared access signature in AZURE_STORAGE_SAS_TOKEN (expires 2099-01-01T00:00:00Z)",
              signatureOf(sas));
    std::filesystem::remove_all(root + "/restored");
  }
}

// An expired signature stops the run before anything is asked or emptied, named by its expiry.
// One that may not write, and a service SAS (it may not lease the containers, which every run
// does), are refused by the service, which says why; the restore's directory is kept.
TEST_F(AzureCredentials, SignaturesThatCannotDoTheRunAreRefused) {
  REQUIRE_AZURITE();
  createContainer(azurite, container);
  SasTerms expired, readOnly;
  expired.expiry = "2021-06-01T12:00:00Z";
  readOnly.permissions = "rl";
  const std::string refused = "failed. HTTP Status: 403 This request is not authorized to perform this operation "
                              "using this permission. (AuthorizationPermissionMismatch)";
  auto setupLines = [](const std::string& heading) {
    return Out("\n* Setting up " + heading) +
           "[azure] setting up storage client\n[azure] using the shared access signature in AZURE_STORAGE_SAS_TOKEN "
           "(expires 2099-01-01T00:00:00Z)\n";
  };
  struct Case {
    std::string sas, command, out, err;
  } cases[] = {
      {AccountSas(kTestAccount, kTestKey, expired), "azure_restore", "",
       Err("[error] the shared access signature in AZURE_STORAGE_SAS_TOKEN expired at 2021-06-01T12:00:00Z; a new one "
           "is needed")},
      {AccountSas(kTestAccount, kTestKey, readOnly), "azure_backup", setupLines("backup destination"),
       Err("[error] refusing to back up: access to the backup container " + container +
           " [azure] was refused. details: Lease Container " + container + " " + refused) +
           Err("[error] backup failed!")},
      {ContainerSas(kTestAccount, kTestKey, container), "azure_restore", setupLines("restore source"),
       Err("[error] refusing to restore: access to the backup container " + container +
           " [azure] was refused. details: Lease Container " + container + " " + refused) +
           Err("[error] restore failed!")},
  };
  const std::string into = root + "/kept";
  WriteTree(into, {{"chaser.chk", "mine"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunResult r = run(c.command, c.command == "azure_backup" ? db : into,
                      {{"AZURE_STORAGE_SERVICE_ENDPOINT", azurite.endpoint},
                       {"AZURE_STORAGE_ACCOUNT", kTestAccount},
                       {"AZURE_STORAGE_SAS_TOKEN", c.sas}},
                      {}, signatureOf(c.sas));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    EXPECT_EQ(ReadTree(into), (std::map<std::string, std::string>{{"chaser.chk", "mine"}}));
  }
}

TEST_F(AzureCredentials, ConnectionStringsWithAKeyOrASignature) {
  REQUIRE_AZURITE();
  createContainer(azurite, container);
  createContainer(azurite, container + "-index");
  const std::string endpoint = "BlobEndpoint=" + azurite.endpoint + ";";
  const std::string withKey = "DefaultEndpointsProtocol=http;AccountName=" + azurite.account +
                              ";AccountKey=" + azurite.key + ";" + endpoint;
  roundTrip({{"AZURE_STORAGE_CONNECTION_STRING", withKey}}, "the connection string in AZURE_STORAGE_CONNECTION_STRING (account key)",
            {kTestKey});
  std::filesystem::remove_all(root + "/restored");
  const std::string sas = AccountSas(kTestAccount, kTestKey);
  roundTrip({{"AZURE_STORAGE_CONNECTION_STRING", endpoint + "SharedAccessSignature=" + sas}},
            "the connection string in AZURE_STORAGE_CONNECTION_STRING (shared access signature, expires "
            "2099-01-01T00:00:00Z)",
            signatureOf(sas));

  // The account named on the command line must be the connection string's.
  RunResult r = run("azure_backup", db, {{"AZURE_STORAGE_CONNECTION_STRING", withKey}},
                    {"-storageaccountname", "otheraccount"}, {kTestKey});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Err("[error] the connection string in AZURE_STORAGE_CONNECTION_STRING is for the storage account "
                       "\"vantrytest\", not \"otheraccount\""));

  // A connection string that cannot be used is its own error, not a missing account name.
  r = run("azure_backup", db, {{"AZURE_STORAGE_CONNECTION_STRING", "AccountName=" + azurite.account + ";AccountKey=not*base64"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Err("[error] the connection string in AZURE_STORAGE_CONNECTION_STRING: the storage account key is not valid "
                       "Base64"));
}

// Azurite takes bearer tokens over https only, with a certificate of its own that the program
// does not trust: a loopback bridge passes the program's plain requests on to it as they are.
class TlsBridge {
 public:
  TlsBridge(const std::string& upstream, const std::string& certificateFile)
      : upstream_(upstream.substr(0, upstream.rfind('/'))), caPem_(ReadFile(certificateFile)) {
    server_.SetHandler([this](const RecordedRequest& received) { return pass(received); });
  }
  std::string Url() const { return server_.Url(); }

 private:
  FakeResponse pass(const RecordedRequest& received) const {
    vantry::HttpRequest request;
    request.method = received.method;
    request.url = upstream_ + received.target;
    auto among = [](const std::string& name, std::initializer_list<const char*> names) {
      return std::find(names.begin(), names.end(), vantry::ToLower(name)) != names.end();
    };
    for (const auto& [name, value] : received.headers)
      if (!among(name, {"host", "content-length"})) request.headers.emplace_back(name, value);
    request.body = received.body;
    if (received.method == "PUT") request.bodySize = int64_t(received.body.size());
    vantry::HttpOptions options;
    options.caBundlePem = caPem_;
    options.followRedirects = false;
    auto answer = vantry::SendHttp(request, options);
    if (!answer.ok()) return {502, answer.message(), "text/plain"};
    FakeResponse response{answer->statusCode, answer->body, vantry::HeaderValue(answer->headers, "Content-Type")};
    for (const auto& [name, value] : answer->headers)
      if (!among(name, {"content-length", "content-type", "transfer-encoding", "connection"}))
        response.headers.emplace_back(name, value);
    return response;
  }

  std::string upstream_, caPem_;
  FakeServer server_;
};

class EntraCredentials : public AzureCredentials {
 protected:
  // The environment of a login against the bridge's Azurite, with the token service's endpoints.
  std::map<std::string, std::string> login(const TlsBridge& bridge, std::map<std::string, std::string> env) {
    env["AZURE_STORAGE_AUTH_MODE"] = "login";
    env["AZURE_STORAGE_ACCOUNT"] = "devstoreaccount1";
    env["AZURE_STORAGE_SERVICE_ENDPOINT"] = bridge.Url() + "/devstoreaccount1";
    env["AZURE_AUTHORITY_HOST"] = entra.Url();
    // Managed identity asks the scripted service, never the real instance metadata address.
    env["AZURE_POD_IDENTITY_AUTHORITY_HOST"] = entra.Url();
    return env;
  }
  // Every token issued so far, and the secrets sent for them.
  std::vector<std::string> secrets() const {
    std::vector<std::string> all;
    for (const auto& call : entra.Calls()) {
      all.push_back(call.issued);
      all.push_back(call.credential);
    }
    return all;
  }
  FakeEntra entra;
};

#define REQUIRE_AZURITE_OAUTH()                                                                            \
  REQUIRE_TEST_SERVICE(oauthService, "azurite-oauth");                                                     \
  TlsBridge bridge(oauthService.Get("AZURITE_OAUTH_BLOB_ENDPOINT"), oauthService.Get("AZURITE_OAUTH_CERT"))

TEST_F(EntraCredentials, EachSourceOfATokenBacksUpAndRestores) {
  REQUIRE_AZURITE_OAUTH();
  const auto certificate = MakeRsaClientCertificate();
  WriteFile(root + "/client.pem", certificate.keyPem + certificate.certPem);
  entra.AllowSecret("tenant-1", "client-1", "client-secret-1");
  entra.AllowCertificate("tenant-1", "client-2", certificate.certPem);
  entra.AllowInstanceIdentity();
  entra.AllowAppService("identity-header-1");
  struct Case {
    std::map<std::string, std::string> env;
    std::string source;
  } cases[] = {
      {{{"AZURE_TENANT_ID", "tenant-1"}, {"AZURE_CLIENT_ID", "client-1"}, {"AZURE_CLIENT_SECRET", "client-secret-1"}},
       "the service principal's client secret (AZURE_CLIENT_SECRET)"},
      {{{"AZURE_TENANT_ID", "tenant-1"}, {"AZURE_CLIENT_ID", "client-2"},
        {"AZURE_CLIENT_CERTIFICATE_PATH", root + "/client.pem"}},
       "the service principal's certificate " + root + "/client.pem"},
      {{}, "the managed identity of the instance metadata service"},
      {{{"IDENTITY_ENDPOINT", entra.AppServiceEndpoint()}, {"IDENTITY_HEADER", "identity-header-1"}},
       "the managed identity of the App Service identity endpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    roundTrip(login(bridge, c.env), "Microsoft Entra ID, " + c.source, {"client-secret-1", "identity-header-1"});
    expectNoneShown(secrets());
    std::filesystem::remove_all(root + "/restored");
  }
}

// AKS rotates the federated token in its file: each run reads it anew.
TEST_F(EntraCredentials, AWorkloadIdentityReadsItsRotatedTokenFile) {
  REQUIRE_AZURITE_OAUTH();
  entra.AllowFederated("tenant-1", "client-3", "federated-token-1");
  entra.AllowFederated("tenant-1", "client-3", "federated-token-2");
  const std::string file = root + "/federated";
  auto env = login(bridge, {{"AZURE_TENANT_ID", "tenant-1"},
                            {"AZURE_CLIENT_ID", "client-3"},
                            {"AZURE_FEDERATED_TOKEN_FILE", file}});
  WriteFile(file, "federated-token-1\n");
  RunResult r = run("azure_backup", db, env, {}, {"federated-token-1"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[azure] using Microsoft Entra ID, the workload identity of " + file + "\n"), std::string::npos);
  WriteFile(file, "federated-token-2\n");
  r = run("azure_restore", root + "/restored", env, {}, {"federated-token-2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto calls = entra.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].credential, "federated-token-1");
  EXPECT_EQ(calls[1].credential, "federated-token-2");
  expectNoneShown(secrets());
}

// A token that cannot be had stops the run at its first request, before the restore's directory
// is emptied, with the token service's reason and never a secret.
TEST_F(EntraCredentials, NoTokenIsAClearErrorAndNothingIsEmptied) {
  REQUIRE_AZURITE_OAUTH();
  entra.AllowSecret("tenant-1", "client-1", "client-secret-1");
  const std::string into = root + "/kept";
  WriteTree(into, {{"chaser.chk", "mine"}});
  const std::string refused = "[error] refusing to restore: access to the backup container " + container +
                              " [azure] was refused. details: ";
  const std::string unlocked = "[error] refusing to restore: the backup container " + container +
                               " [azure] cannot be locked. details: ";
  struct Case {
    std::map<std::string, std::string> env;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {{{"AZURE_TENANT_ID", "tenant-1"}, {"AZURE_CLIENT_ID", "client-1"}, {"AZURE_CLIENT_SECRET", "wrong-secret-1"}},
       nullptr,
       refused + "Microsoft Entra ID token for the service principal: refused with HTTP Status 401 Unauthorized: "
                 "invalid_client: AADSTS7000215: Invalid client secret provided."},
      {{{"AZURE_TENANT_ID", "tenant-1"}, {"AZURE_CLIENT_ID", "client-1"}, {"AZURE_CLIENT_SECRET", "client-secret-1"}},
       [&] { entra.FailNext(1, 200, "{\"token_type\":\"Bearer\"}"); },
       unlocked + "Microsoft Entra ID token for the service principal: the answer has no access_token"},
      {{{"AZURE_POD_IDENTITY_AUTHORITY_HOST", "http://127.0.0.1:1"}}, nullptr,
       unlocked + "managed identity token from the instance metadata service: GET \"http://127.0.0.1:1/metadata/"
                  "identity/oauth2/token?api-version=2018-02-01&resource=https%3A%2F%2Fstorage.azure.com%2F\": Failed "
                  "to connect to 127.0.0.1 port 1 after N ms: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.arrange) c.arrange();
    auto env = login(bridge, c.env);
    for (const auto& [name, value] : c.env) env[name] = value;
    RunResult r = run("azure_restore", into, env, {}, {"wrong-secret-1", "client-secret-1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(std::regex_replace(r.err, std::regex(" after [0-9]+ ms"), " after N ms"),
              Err(c.error) + Err("[error] restore failed!"));
    EXPECT_EQ(ReadTree(into), (std::map<std::string, std::string>{{"chaser.chk", "mine"}}));
  }
  expectNoneShown(secrets());
}

}  // namespace
