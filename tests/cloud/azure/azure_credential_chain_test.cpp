// Where the Azure credential chain finds credentials, in which order, what it refuses, and the
// tokens each Microsoft Entra ID source obtains from a scripted token service.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/strings.h"
#include "cloud/azure/azure_credential_chain.h"
#include "support/fake_entra.h"
#include "support/fake_server.h"
#include "support/run_cli.h"

namespace vantry::azure {
namespace {

using test::FakeEntra;

// Has to be valid Base64: the chain turns down an account key that is not, with an error that
// names the variable it came from.
constexpr const char* kKey = "a2V5LWZvci10ZXN0cw==";
constexpr const char* kSig = "c2lnbmF0dXJlLW9mLXRlc3Rz";
// The expiry lies in 2099 so that the signature is still valid at the fixture's clock, which
// starts at the real time.
const std::string kSas = std::string("sv=2022-11-02&sr=c&sp=rwdl&se=2099-01-01T00:00:00Z&sig=") + kSig;

// Runs the chain against a map of variables, a clock the test moves by hand and a scripted token
// service, so the process environment does not decide a result. A test fills vars, tells entra
// what to accept, then calls find() or found(); the tokens come later, from Token() on the
// credentials.
class CredentialChain : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::MakeTempDir("vantry-azure-chain");
    // Managed identity asks the scripted service, never the real instance metadata address.
    vars["AZURE_POD_IDENTITY_AUTHORITY_HOST"] = entra.Url();
  }
  // The two lambdas hold the fixture itself, not copies of vars and now. Moving now therefore also
  // moves the clock of credentials found earlier, which the refresh test relies on.
  AzureChainOptions options() {
    AzureChainOptions o;
    o.env = [this](const std::string& name) {
      // A name not in the map reads as an empty string, so the chain cannot tell an unset variable
      // from an empty one here.
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    o.now = [this] { return now; };
    // The second number is the deadline in seconds for a complete answer. It bounds how long a
    // test can hang on a service that stays silent.
    o.entraLimits = {2, 5, true};
    o.identityLimits = {2, 5, false};
    return o;
  }
  Result<std::optional<AzureCredentials>> find(const std::string& account = "backups") {
    return FindAzureCredentials(account, options());
  }
  // The credentials found, which must be some.
  AzureCredentials found(const std::string& account = "backups") {
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and does not compile
    // in a function that returns one. After a failure the caller gets default credentials, whose
    // token must not be used.
    auto c = find(account);
    EXPECT_TRUE(c.ok()) << c.message();
    EXPECT_TRUE(c.ok() && c->has_value());
    return c.ok() && c->has_value() ? **c : AzureCredentials{};
  }
  // Sets what the service principal and workload identity sources have in common and sends them to
  // the scripted service. The test still has to add the secret, the certificate or the federated
  // token file that selects one of them.
  void entraLogin() {
    vars["AZURE_STORAGE_AUTH_MODE"] = "login";
    vars["AZURE_TENANT_ID"] = "tenant-1";
    vars["AZURE_CLIENT_ID"] = "client-1";
    vars["AZURE_AUTHORITY_HOST"] = entra.Url();
  }

  std::string dir;
  std::map<std::string, std::string> vars;
  Clock::time_point now = Clock::now();
  FakeEntra entra;
};

// Rows that set several sources at once prove the order: the one expected must win over the others
// set with it. The descriptions are compared word for word, as they tell which source was taken.
// Token() is not called here, so endpoints at port 1 do no harm.
TEST_F(CredentialChain, TakesTheFirstSourceInTheOrderOfTheAzureTools) {
  const auto files = test::MakeRsaClientCertificate();
  test::WriteFile(dir + "/client.pem", files.certPem + files.keyPem);
  test::WriteFile(dir + "/federated", "federated-token\n");
  const std::string cs = std::string("AccountName=backups;AccountKey=") + kKey;
  using Kind = AzureCredentials::Kind;
  struct Case {
    std::map<std::string, std::string> set;
    Kind kind;
    std::string description;
    // Passed in as the account asked for and expected back unchanged. The development storage row
    // overrides it, since that connection string stands for an account of its own.
    std::string account = "backups";
  };
  // Upper case on purpose: other rows write the mode as login, and both must be understood.
  const std::map<std::string, std::string> login = {{"AZURE_STORAGE_AUTH_MODE", "LOGIN"},
                                                    {"AZURE_TENANT_ID", "tenant-1"},
                                                    {"AZURE_CLIENT_ID", "client-1"}};
  // Map insertion keeps entries that are already there, so a variable given in extra would win
  // over the one in login.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(login.begin(), login.end());
    return extra;
  };
  const Case cases[] = {
      {{{"AZURE_STORAGE_KEY", kKey}, {"AZURE_STORAGE_SAS_TOKEN", kSas}, {"AZURE_STORAGE_CONNECTION_STRING", cs}},
       Kind::SharedKey, "the storage account key in AZURE_STORAGE_KEY"},
      {{{"AZURE_STORAGE_SAS_TOKEN", "?" + kSas}, {"AZURE_STORAGE_CONNECTION_STRING", cs}, {"AZURE_STORAGE_AUTH_MODE", "login"}},
       Kind::Sas, "the shared access signature in AZURE_STORAGE_SAS_TOKEN (expires 2099-01-01T00:00:00Z)"},
      {{{"AZURE_STORAGE_SAS_TOKEN", std::string("sr=c&si=policy-1&sig=") + kSig}},
       Kind::Sas, "the shared access signature in AZURE_STORAGE_SAS_TOKEN (expiry held by its stored access policy)"},
      {with({{"AZURE_STORAGE_CONNECTION_STRING", cs}}), Kind::SharedKey,
       "the connection string in AZURE_STORAGE_CONNECTION_STRING (account key)"},
      {{{"AZURE_STORAGE_CONNECTION_STRING", "BlobEndpoint=https://b.example;SharedAccessSignature=" + kSas}}, Kind::Sas,
       "the connection string in AZURE_STORAGE_CONNECTION_STRING (shared access signature, expires 2099-01-01T00:00:00Z)"},
      {{{"AZURE_STORAGE_CONNECTION_STRING", "UseDevelopmentStorage=true"}}, Kind::SharedKey,
       "the connection string in AZURE_STORAGE_CONNECTION_STRING (development storage)", "devstoreaccount1"},
      {with({{"AZURE_CLIENT_SECRET", "s"}, {"AZURE_CLIENT_CERTIFICATE_PATH", dir + "/client.pem"},
             {"AZURE_FEDERATED_TOKEN_FILE", dir + "/federated"}}),
       Kind::Bearer, "Microsoft Entra ID, the service principal's client secret (AZURE_CLIENT_SECRET)"},
      {with({{"AZURE_CLIENT_CERTIFICATE_PATH", dir + "/client.pem"}, {"AZURE_FEDERATED_TOKEN_FILE", dir + "/federated"}}),
       Kind::Bearer, "Microsoft Entra ID, the service principal's certificate " + dir + "/client.pem"},
      {with({{"AZURE_FEDERATED_TOKEN_FILE", dir + "/federated"}, {"IDENTITY_ENDPOINT", "http://127.0.0.1:1/msi/token"},
             {"IDENTITY_HEADER", "h"}}),
       Kind::Bearer, "Microsoft Entra ID, the workload identity of " + dir + "/federated"},
      {with({{"IDENTITY_ENDPOINT", "http://127.0.0.1:1/msi/token"}, {"IDENTITY_HEADER", "h"}}), Kind::Bearer,
       "Microsoft Entra ID, the managed identity client-1 of the App Service identity endpoint"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}}, Kind::Bearer,
       "Microsoft Entra ID, the managed identity of the instance metadata service"},
  };
  for (const Case& c : cases) {
    // Each row starts from the variables of SetUp. Without the restore below, a key set by the
    // first row would win in the rows after it.
    std::map<std::string, std::string> saved = vars;
    for (const auto& [k, v] : c.set) vars[k] = v;
    AzureCredentials credentials = found(c.account);
    EXPECT_EQ(credentials.kind, c.kind) << c.description;
    EXPECT_EQ(credentials.description, c.description);
    EXPECT_EQ(credentials.account, c.account) << c.description;
    vars = saved;
  }
}

// Finding nothing is a success with an empty optional, not an error, so the caller can still ask
// for the key as an option. The client secret is ignored because only the login mode turns to
// Microsoft Entra ID.
TEST_F(CredentialChain, NothingSetLeavesTheAccountKeyARequiredOption) {
  for (const char* mode : {"", "key", "KEY"}) {
    vars["AZURE_STORAGE_AUTH_MODE"] = mode;
    vars["AZURE_CLIENT_SECRET"] = "set, but login was not asked for";
    auto c = find();
    ASSERT_TRUE(c.ok()) << c.message();
    EXPECT_FALSE(c->has_value()) << mode;
  }
}

TEST_F(CredentialChain, TheAccountIsTheOptionsElseTheEnvironmentsElseTheConnectionStrings) {
  vars["AZURE_STORAGE_ACCOUNT"] = "fromenv";
  EXPECT_EQ(AccountName("fromoption", options().env), "fromoption");
  EXPECT_EQ(AccountName("", options().env), "fromenv");
  // With an account key set, the account for an empty option still comes from
  // AZURE_STORAGE_ACCOUNT.
  vars["AZURE_STORAGE_KEY"] = kKey;
  EXPECT_EQ(found("").account, "fromenv");
  // Both must go before the connection string is tried: the key is a source that comes before it,
  // and the account variable would supply the name instead of the string.
  vars.erase("AZURE_STORAGE_KEY");
  vars.erase("AZURE_STORAGE_ACCOUNT");
  vars["AZURE_STORAGE_CONNECTION_STRING"] = std::string("AccountName=fromcs;AccountKey=") + kKey;
  AzureCredentials c = found("");
  EXPECT_EQ(c.account, "fromcs");
  EXPECT_EQ(c.endpoint, "https://fromcs.blob.core.windows.net");
  EXPECT_EQ(c.key, kKey);
}

// A source that is set but wrong ends the search with an error, instead of being passed over as if
// it were unset. The user then learns which variable to correct. These errors come from find()
// itself, before a token is asked for.
TEST_F(CredentialChain, ASourceThatIsSetButUnusableIsAnErrorNamingIt) {
  const auto cert = test::MakeRsaClientCertificate();
  test::WriteFile(dir + "/cert-only.pem", cert.certPem);
  // Expired in 2020, before the fixture's clock, while the rest of the signature has the usual
  // shape; the date alone is the reason for the refusal.
  const std::string expired = std::string("sv=2022-11-02&sp=rl&se=2020-02-03T04:05:06Z&sig=") + kSig;
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"AZURE_STORAGE_KEY", "not base64!"}}, "AZURE_STORAGE_KEY: the storage account key is not valid Base64"},
      {{{"AZURE_STORAGE_SAS_TOKEN", expired}},
       "the shared access signature in AZURE_STORAGE_SAS_TOKEN expired at 2020-02-03T04:05:06Z; a new one is needed"},
      {{{"AZURE_STORAGE_CONNECTION_STRING", "BlobEndpoint=https://b.example;SharedAccessSignature=" + expired}},
       "the shared access signature in AZURE_STORAGE_CONNECTION_STRING (SharedAccessSignature) expired at "
       "2020-02-03T04:05:06Z; a new one is needed"},
      {{{"AZURE_STORAGE_CONNECTION_STRING", std::string("AccountName=other;AccountKey=") + kKey}},
       "the connection string in AZURE_STORAGE_CONNECTION_STRING is for the storage account \"other\", not "
       "\"backups\""},
      {{{"AZURE_STORAGE_CONNECTION_STRING", "AccountName=backups;AccountKey=%%%"}},
       "the connection string in AZURE_STORAGE_CONNECTION_STRING: the storage account key is not valid Base64"},
      {{{"AZURE_STORAGE_AUTH_MODE", "sso"}}, "AZURE_STORAGE_AUTH_MODE must be key or login, not \"sso\""},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"AZURE_CLIENT_SECRET", "s"}, {"AZURE_CLIENT_ID", "c"}},
       "AZURE_CLIENT_SECRET is set but AZURE_TENANT_ID is not"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"AZURE_FEDERATED_TOKEN_FILE", "/f"}, {"AZURE_TENANT_ID", "t"}},
       "AZURE_FEDERATED_TOKEN_FILE is set but AZURE_CLIENT_ID is not"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"AZURE_CLIENT_SECRET", "s"}, {"AZURE_CLIENT_ID", "c"},
        {"AZURE_TENANT_ID", "t"}, {"AZURE_AUTHORITY_HOST", "http://login.example.org"}},
       "AZURE_AUTHORITY_HOST \"http://login.example.org\" must use https or a loopback address"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"AZURE_CLIENT_CERTIFICATE_PATH", dir + "/cert-only.pem"},
        {"AZURE_CLIENT_ID", "c"}, {"AZURE_TENANT_ID", "t"}},
       "the client certificate file " + dir +
           "/cert-only.pem holds no private key that can be read (an encrypted key needs "
           "AZURE_CLIENT_CERTIFICATE_PASSWORD)"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"AZURE_CLIENT_CERTIFICATE_PATH", dir + "/missing.pem"},
        {"AZURE_CLIENT_ID", "c"}, {"AZURE_TENANT_ID", "t"}},
       "cannot read the client certificate file: open " + dir + "/missing.pem: No such file or directory"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"IDENTITY_ENDPOINT", "http://203.0.113.9/msi/token"},
        {"IDENTITY_HEADER", "h"}},
       "IDENTITY_ENDPOINT \"http://203.0.113.9/msi/token\" must use https, or an address of this machine or its own "
       "network"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"IDENTITY_ENDPOINT", "http://127.0.0.1:9/msi/token"}},
       "IDENTITY_ENDPOINT is set but neither IDENTITY_HEADER nor IMDS_ENDPOINT is"},
      {{{"AZURE_STORAGE_AUTH_MODE", "login"}, {"AZURE_POD_IDENTITY_AUTHORITY_HOST", "http://metadata.example"}},
       "AZURE_POD_IDENTITY_AUTHORITY_HOST \"http://metadata.example\" must use https, or an address of this machine "
       "or its own network"},
  };
  for (const auto& [set, message] : cases) {
    std::map<std::string, std::string> saved = vars;
    for (const auto& [k, v] : set) vars[k] = v;
    auto c = find();
    // Stops at the first row that is wrongly accepted, since such a result has no error message to
    // compare. The variables are then left as the row set them, which is harmless because gtest
    // builds a new fixture for the next test.
    ASSERT_FALSE(c.ok()) << message;
    EXPECT_EQ(c.message(), message);
    vars = saved;
  }
}

// Both halves compare the token with the one the service issued last, which proves that it came
// from this exchange.
TEST_F(CredentialChain, ServicePrincipalsTokensComeWithTheSecretOrTheCertificate) {
  entraLogin();
  vars["AZURE_CLIENT_SECRET"] = "client-secret";
  entra.AllowSecret("tenant-1", "client-1", "client-secret");
  AzureCredentials secret = found();
  // found() gives default credentials when it fails, so the pointer is checked before it is used.
  ASSERT_TRUE(secret.token);
  auto token = secret.token->Token();
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_EQ(*token, entra.Calls().back().issued);

  // The secret comes before the certificate in the chain; left in place, it would be used again
  // and the certificate never read.
  vars.erase("AZURE_CLIENT_SECRET");
  const auto files = test::MakeRsaClientCertificate("pw");
  // The key is encrypted with the password and stands before the certificate, so the file's order
  // must not matter.
  test::WriteFile(dir + "/client.pem", files.keyPem + files.certPem);
  vars["AZURE_CLIENT_CERTIFICATE_PATH"] = dir + "/client.pem";
  vars["AZURE_CLIENT_CERTIFICATE_PASSWORD"] = "pw";
  entra.AllowCertificate("tenant-1", "client-1", files.certPem);
  AzureCredentials certificate = found();
  token = certificate.token->Token();
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_EQ(entra.Calls().back().kind, "certificate");
  EXPECT_EQ(*token, entra.Calls().back().issued);
}

TEST_F(CredentialChain, AWorkloadIdentityReadsItsRotatedTokenFileAtEveryRefresh) {
  entraLogin();
  vars["AZURE_FEDERATED_TOKEN_FILE"] = dir + "/federated";
  entra.AllowFederated("tenant-1", "client-1", "first-token");
  entra.AllowFederated("tenant-1", "client-1", "second-token");
  // The service must date its tokens by the fixture's clock too, or moving now would not bring
  // their expiry nearer.
  entra.SetClock([this] { return now; });
  // The newline at the end is not part of the token: the service has to receive first-token
  // without it.
  test::WriteFile(dir + "/federated", "first-token\n");
  AzureCredentials c = found();
  ASSERT_TRUE(c.token->Token().ok());
  // The new file content alone causes no request. The cached token is still good, so the call
  // count stays at one.
  test::WriteFile(dir + "/federated", "second-token");
  EXPECT_TRUE(c.token->Token().ok());
  EXPECT_EQ(entra.Calls().size(), 1u) << "the token is kept until shortly before it expires";
  // The tokens live 3600 seconds and are renewed 300 before their end, so from 3300 on. 56 minutes
  // are 3360 seconds: the refresh is due although the old token has not yet expired.
  now += std::chrono::minutes(56);
  auto refreshed = c.token->Token();
  ASSERT_TRUE(refreshed.ok()) << refreshed.message();
  ASSERT_EQ(entra.Calls().size(), 2u);
  EXPECT_EQ(entra.Calls()[0].credential, "first-token");
  EXPECT_EQ(entra.Calls()[1].credential, "second-token");
  EXPECT_EQ(*refreshed, entra.Calls()[1].issued);

  // A file the platform has not written yet, or emptied.
  test::WriteFile(dir + "/federated", " \n");
  // New credentials hold no cached token, so Token() has to read the file. Blanks and newlines
  // alone count as empty, and finding the credentials still succeeds: the error comes when a token
  // is asked for.
  AzureCredentials empty = found();
  EXPECT_EQ(empty.token->Token().message(),
            "workload identity: the federated token file " + dir + "/federated is empty");
}

// Every found() makes new credentials without a cached token, so each Token() after it sends its
// own request. A changed variable takes effect only through such new credentials.
TEST_F(CredentialChain, ManagedIdentityAsksTheInstanceMetadataServiceOrThePlatformsEndpoint) {
  vars["AZURE_STORAGE_AUTH_MODE"] = "login";
  entra.AllowInstanceIdentity();
  entra.AllowInstanceIdentity("user-assigned-1");
  EXPECT_TRUE(found().token->Token().ok());
  vars["AZURE_CLIENT_ID"] = "user-assigned-1";
  EXPECT_TRUE(found().token->Token().ok());
  vars["AZURE_CLIENT_ID"] = "not-assigned";
  EXPECT_EQ(found().token->Token().message(),
            "managed identity token from the instance metadata service: refused with HTTP Status 400 Bad Request: "
            "invalid_request: Identity not found");
  auto requests = entra.Requests();
  // One request for each of the three tokens asked for; the identity refused with status 400 is
  // not tried a second time.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target,
            "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=https%3A%2F%2Fstorage.azure.com%2F");
  EXPECT_EQ(requests[1].target,
            "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=https%3A%2F%2Fstorage.azure.com%2F"
            "&client_id=user-assigned-1");
  // The instance metadata service answers only requests that carry this header.
  EXPECT_EQ(requests[0].Header("Metadata"), "true");

  // App Service, Functions and Container Apps: the endpoint and its header.
  vars.erase("AZURE_CLIENT_ID");
  // Wins over AZURE_POD_IDENTITY_AUTHORITY_HOST, which SetUp has set and which is still there. The
  // client ID is erased first because the last one used was not assigned.
  vars["IDENTITY_ENDPOINT"] = entra.AppServiceEndpoint();
  vars["IDENTITY_HEADER"] = "identity-header-secret";
  entra.AllowAppService("identity-header-secret");
  auto token = found().token->Token();
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_EQ(entra.Calls().back().kind, "appservice");
  vars["IDENTITY_HEADER"] = "stale-header-secret";
  token = found().token->Token();
  EXPECT_EQ(token.message(),
            "managed identity token from the App Service identity endpoint: refused with HTTP Status 401 "
            "Unauthorized: unauthorized: The identity header is wrong or the identity is not assigned");
}

// The first request is answered with a challenge that names a key file, and the second one sends
// that file's content. Reading the file proves that the caller has rights on the machine.
// IMDS_ENDPOINT beside IDENTITY_ENDPOINT, with no IDENTITY_HEADER, is what selects Azure Arc.
TEST_F(CredentialChain, AzureArcProvesTheCallerByTheKeyFileOfItsChallenge) {
  vars["AZURE_STORAGE_AUTH_MODE"] = "login";
  vars["IDENTITY_ENDPOINT"] = entra.ArcEndpoint();
  vars["IMDS_ENDPOINT"] = "http://localhost:40342";
  // Moves the agent's token directory below the test's own directory, so a key file can be written
  // there without rights to the real one.
  vars["ProgramData"] = dir;
  std::filesystem::create_directories(dir + "/AzureConnectedMachineAgent/Tokens");
  const std::string keyPath = dir + "/AzureConnectedMachineAgent/Tokens/challenge.key";
  test::WriteFile(keyPath, "arc-key-secret");
  entra.AllowArc(keyPath, "arc-key-secret");
  AzureCredentials c = found();
  EXPECT_EQ(c.description, "Microsoft Entra ID, the managed identity of the Azure Arc identity endpoint");
  auto token = c.token->Token();
  ASSERT_TRUE(token.ok()) << token.message();
  auto requests = entra.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The file's content follows Basic as it stands, without the Base64 of a user and password.
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic arc-key-secret");

  // A challenge naming any other file is not answered with it.
  for (const std::string& elsewhere : {dir + "/challenge.key", keyPath + ".txt", std::string("/etc/passwd"),
                                       dir + "/AzureConnectedMachineAgent/Tokens/../../x.key"}) {
    // The paths lie outside the directory, end in .txt, or do both. The last one begins with the
    // token directory and ends in .key, but its two steps up lead to x.key directly in dir, so
    // comparing the beginning of the path is not enough.
    entra.AllowArc(elsewhere, "arc-key-secret");
    EXPECT_EQ(found().token->Token().message(),
              "managed identity token from the Azure Arc identity endpoint: the challenge names " + Quote(elsewhere) +
                  ", which is not a .key file of the Arc agent's token directory")
        << elsewhere;
  }
  // The Linux directory is fixed and needs no ProgramData; the Windows one is found below the
  // value given as second argument.
  EXPECT_TRUE(ArcKeyPathAllowed("/var/opt/azcmagent/tokens/a1.key", ""));
  EXPECT_TRUE(ArcKeyPathAllowed("C:\\ProgramData\\AzureConnectedMachineAgent\\Tokens\\a1.key", "C:\\ProgramData"));

  vars["AZURE_CLIENT_ID"] = "user-assigned";
  // Refused by find() already, before a request is sent, since Azure Arc has no user-assigned
  // identity to choose.
  EXPECT_EQ(find().message(),
            "the Azure Arc managed identity is the machine's own; it takes no AZURE_CLIENT_ID (a user-assigned "
            "identity)");
}

TEST_F(CredentialChain, AMachineWithoutAnIdentityEndpointFailsAtOnce) {
  vars["AZURE_STORAGE_AUTH_MODE"] = "login";
  const int port = test::ClosedPort();
  vars["AZURE_POD_IDENTITY_AUTHORITY_HOST"] = "http://127.0.0.1:" + std::to_string(port);
  auto token = found().token->Token();
  ASSERT_FALSE(token.ok());
  // Only the beginning is compared: the rest of the query and the cause of the failed connection
  // follow it.
  EXPECT_TRUE(StartsWith(token.message(), "managed identity token from the instance metadata service: GET \"http://127.0.0.1:" +
                                              std::to_string(port) + "/metadata/identity/oauth2/token?api-version="))
      << token.message();
}

}  // namespace
}  // namespace vantry::azure
