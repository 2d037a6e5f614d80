#include "cloud/azure/azure_credential_chain.h"

#include "base/strings.h"
#include "cloud/azure/client_assertion.h"
#include "cloud/azure/connection_string.h"
#include "cloud/azure/shared_key.h"
#include "cloud/s3/chain_file.h"
#include "platform/environment.h"

namespace vantry::azure {

namespace {

int64_t unixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string expiryOf(const SasToken& sas) {
  return sas.Expiry() ? "expires " + sas.ExpiryText() : "expiry held by its stored access policy";
}

// The federated token of a workload identity, read anew for every token: the platform rotates it
// in place. What it holds is never part of a message.
Result<std::string> readFederatedToken(const std::string& path) {
  auto data = s3::ReadChainFile(path, "federated token file", s3::kMaxTokenFileBytes);
  if (!data.ok()) return Status::Error("workload identity: " + data.message());
  std::string token = TrimSpace(*data);
  if (token.empty()) return Status::Error("workload identity: the federated token file " + path + " is empty");
  return token;
}

// A key that cannot sign stops the command before it starts; the account is checked where the
// client is made.
Status checkKey(const std::string& key) { return SharedKey::Create("account", key).status(); }

class Chain {
 public:
  Chain(const std::string& accountOption, const AzureChainOptions& options)
      : options_(options), account_(AccountName(accountOption, options_.env)) {}

  Result<std::optional<AzureCredentials>> find() {
    if (!env(kKeyVariable).empty()) return fromKey();
    if (!env(kSasVariable).empty()) return fromSas();
    if (!env(kConnectionStringVariable).empty()) return fromConnectionString();
    std::string mode = ToLower(env(kAuthModeVariable));
    if (mode.empty() || mode == "key") return std::optional<AzureCredentials>();
    if (mode != "login")
      return Status::Error(std::string(kAuthModeVariable) + " must be key or login, not " +
                           Quote(env(kAuthModeVariable)));
    auto credentials = fromEntra();
    if (!credentials.ok()) return credentials.status();
    return std::optional<AzureCredentials>(std::move(credentials).value());
  }

 private:
  std::string env(const char* name) const { return options_.env(name); }

  AzureCredentials base(AzureCredentials::Kind kind, std::string description) const {
    AzureCredentials made;
    made.kind = kind;
    made.account = account_;
    made.description = std::move(description);
    return made;
  }

  Result<std::optional<AzureCredentials>> fromKey() const {
    if (Status st = checkKey(env(kKeyVariable)); !st.ok()) return Status::Error(std::string(kKeyVariable) + ": " + st.message());
    AzureCredentials made =
        base(AzureCredentials::Kind::SharedKey, std::string("the storage account key in ") + kKeyVariable);
    made.key = env(kKeyVariable);
    return std::optional<AzureCredentials>(std::move(made));
  }

  Result<std::optional<AzureCredentials>> fromSas() const {
    auto sas = SasToken::Parse(env(kSasVariable), kSasVariable);
    if (!sas.ok()) return sas.status();
    if (Status st = sas->CheckNotExpired(unixSeconds(options_.now()), kSasVariable); !st.ok()) return st;
    AzureCredentials made = base(AzureCredentials::Kind::Sas, std::string("the shared access signature in ") +
                                                               kSasVariable + " (" + expiryOf(*sas) + ")");
    made.sas = std::move(sas).value();
    return std::optional<AzureCredentials>(std::move(made));
  }

  Result<std::optional<AzureCredentials>> fromConnectionString() const {
    auto parsed = ParseConnectionString(env(kConnectionStringVariable), kConnectionStringVariable);
    if (!parsed.ok()) return parsed.status();
    const ConnectionString& connection = *parsed;
    if (!account_.empty() && !connection.accountName.empty() && account_ != connection.accountName)
      return Status::Error("the connection string in " + std::string(kConnectionStringVariable) +
                           " is for the storage account " + Quote(connection.accountName) + ", not " + Quote(account_));
    const std::string where = std::string("the connection string in ") + kConnectionStringVariable;
    AzureCredentials made;
    if (connection.sas) {
      const std::string source = std::string(kConnectionStringVariable) + " (SharedAccessSignature)";
      if (Status st = connection.sas->CheckNotExpired(unixSeconds(options_.now()), source); !st.ok()) return st;
      made = base(AzureCredentials::Kind::Sas,
                  where + " (shared access signature, " + expiryOf(*connection.sas) + ")");
      made.sas = connection.sas;
    } else {
      if (Status st = checkKey(connection.accountKey); !st.ok()) return Status::Error(where + ": " + st.message());
      made = base(AzureCredentials::Kind::SharedKey,
               where + (connection.developmentStorage ? " (development storage)" : " (account key)"));
      made.key = connection.accountKey;
    }
    if (made.account.empty()) made.account = connection.accountName;
    made.endpoint = connection.blobEndpoint;
    return std::optional<AzureCredentials>(std::move(made));
  }

  Result<AzureCredentials> fromEntra() const {
    const std::string tenant = env("AZURE_TENANT_ID"), client = env("AZURE_CLIENT_ID");
    const std::string secret = env("AZURE_CLIENT_SECRET"), certificatePath = env("AZURE_CLIENT_CERTIFICATE_PATH");
    const std::string tokenFile = env("AZURE_FEDERATED_TOKEN_FILE");
    const char* needing = !secret.empty() ? "AZURE_CLIENT_SECRET"
                          : !certificatePath.empty() ? "AZURE_CLIENT_CERTIFICATE_PATH"
                          : !tokenFile.empty()       ? "AZURE_FEDERATED_TOKEN_FILE"
                                                     : nullptr;
    if (!needing) return fromManagedIdentity();
    for (const auto& [name, value] : {std::pair{"AZURE_TENANT_ID", tenant}, std::pair{"AZURE_CLIENT_ID", client}})
      if (value.empty()) return Status::Error(std::string(needing) + " is set but " + name + " is not");
    auto endpoint = TokenEndpoint(env("AZURE_AUTHORITY_HOST"), tenant);
    if (!endpoint.ok()) return endpoint.status();
    const TokenLimits limits = options_.entraLimits;
    const auto now = options_.now;
    TokenCredential::Fetch fetch;
    std::string description = "Microsoft Entra ID, ";

    if (!secret.empty()) {
      fetch = [=] { return RequestTokenWithSecret(*endpoint, client, secret, limits, now()); };
      description += "the service principal's client secret (AZURE_CLIENT_SECRET)";
    } else if (!certificatePath.empty()) {
      auto loaded = ClientCertificate::Load(certificatePath, env("AZURE_CLIENT_CERTIFICATE_PASSWORD"));
      if (!loaded.ok()) return loaded.status();
      auto certificate = std::make_shared<ClientCertificate>(std::move(loaded).value());
      const bool sendChain = ToLower(env("AZURE_CLIENT_SEND_CERTIFICATE_CHAIN")) == "true" ||
                             env("AZURE_CLIENT_SEND_CERTIFICATE_CHAIN") == "1";
      fetch = [=]() -> Result<AccessToken> {
        auto assertion = certificate->Assertion(client, *endpoint, now(), sendChain);
        if (!assertion.ok()) return assertion.status();
        return RequestTokenWithAssertion(*endpoint, client, *assertion,
                                         "Microsoft Entra ID token for the service principal's certificate", limits,
                                         now());
      };
      description += "the service principal's certificate " + certificatePath;
    } else {
      fetch = [=]() -> Result<AccessToken> {
        auto token = readFederatedToken(tokenFile);
        if (!token.ok()) return token.status();
        return RequestTokenWithAssertion(*endpoint, client, *token, "Microsoft Entra ID token for the workload identity",
                                         limits, now());
      };
      description += "the workload identity of " + tokenFile;
    }
    AzureCredentials made = base(AzureCredentials::Kind::Bearer, description);
    made.token = std::make_shared<TokenCredential>(fetch, now, options_.refreshBefore);
    return made;
  }

  Result<AzureCredentials> fromManagedIdentity() const {
    auto identity = FindManagedIdentity(options_.env);
    if (!identity.ok()) return identity.status();
    const TokenLimits limits = options_.identityLimits;
    const auto now = options_.now;
    const ManagedIdentity found = *identity;
    std::string description = "Microsoft Entra ID, the managed identity" +
                              (found.clientId.empty() ? std::string() : " " + found.clientId) + " of the " +
                              found.Name();
    AzureCredentials made = base(AzureCredentials::Kind::Bearer, description);
    made.token = std::make_shared<TokenCredential>(
        [=] { return RequestManagedIdentityToken(found, limits, now()); }, now, options_.refreshBefore);
    return made;
  }

  AzureChainOptions options_;
  std::string account_;
};

std::string processEnv(const std::string& name) { return platform::GetEnv(name).value_or(""); }

}  // namespace

std::string AccountName(const std::string& option, const EnvLookup& env) {
  if (!option.empty()) return option;
  return env ? env(kAccountVariable) : processEnv(kAccountVariable);
}

Result<std::optional<AzureCredentials>> FindAzureCredentials(const std::string& accountOption,
                                                            const AzureChainOptions& options) {
  AzureChainOptions resolved = options;
  if (!resolved.env) resolved.env = processEnv;
  return Chain(accountOption, resolved).find();
}

}  // namespace vantry::azure
