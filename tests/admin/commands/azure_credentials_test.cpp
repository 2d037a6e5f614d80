// azure_backup and azure_restore with the credentials the environment names instead of
// -storageaccountkey, run as the built binary against Azurite: shared access signatures and
// connection strings. No run may show a key or a signature.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "support/azurite.h"
#include "support/backup_support.h"
#include "support/sas_maker.h"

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

  std::string root, db, container;
  std::map<std::string, std::string> files;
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
  SasSpec expired, readOnly;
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
    if (c.out.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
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
}

}  // namespace
