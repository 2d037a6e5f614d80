// Where the Azure commands' credentials come from when no account key is given on the command
// line: where the Azure CLI and SDKs look, in their order. The account key of AZURE_STORAGE_KEY;
// a shared access signature in AZURE_STORAGE_SAS_TOKEN; a connection string in
// AZURE_STORAGE_CONNECTION_STRING; and, with AZURE_STORAGE_AUTH_MODE=login, a Microsoft Entra ID
// token: of a service principal (a client secret or certificate), a workload identity (a
// federated token file), or a managed identity (the platform's identity endpoint, else the
// instance metadata service).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "cloud/azure/entra_token.h"
#include "cloud/azure/managed_identity.h"
#include "cloud/azure/sas_token.h"

namespace vantry::azure {

struct AzureCredentials {
  enum class Kind { SharedKey, Sas, Bearer };
  Kind kind = Kind::SharedKey;
  // The storage account: -storageaccountname, else AZURE_STORAGE_ACCOUNT, else the connection
  // string's. Empty only when the connection string names the endpoint and no account.
  std::string account;
  std::string endpoint;  // the connection string's blob service URL; empty: the account's
  std::string key;       // SharedKey: the account key, Base64
  std::optional<SasToken> sas;              // Sas
  std::shared_ptr<TokenCredential> token;   // Bearer
  // What the setup line says of the source; it never holds a secret.
  std::string description;
};

// The variables of the chain, in its order, and the one that names the account.
inline constexpr const char* kAccountVariable = "AZURE_STORAGE_ACCOUNT";
inline constexpr const char* kKeyVariable = "AZURE_STORAGE_KEY";
inline constexpr const char* kSasVariable = "AZURE_STORAGE_SAS_TOKEN";
inline constexpr const char* kConnectionStringVariable = "AZURE_STORAGE_CONNECTION_STRING";
inline constexpr const char* kAuthModeVariable = "AZURE_STORAGE_AUTH_MODE";

struct AzureChainOptions {
  EnvLookup env;  // unset: the process's environment
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::chrono::seconds refreshBefore{300};
  TokenLimits entraLimits{kEntraConnectTimeoutSeconds, kEntraDeadlineSeconds, true};
  TokenLimits identityLimits{kIdentityConnectTimeoutSeconds, kIdentityDeadlineSeconds, false};
};

// The account named on the command line, else by AZURE_STORAGE_ACCOUNT.
std::string AccountName(const std::string& option, const EnvLookup& env);

// The credentials of the first source of the chain that the environment sets; nothing when it
// sets none (the account key is then a required option). A source that is set but cannot be
// used is an error naming it and what is wrong (an expired SAS by its expiry), never a secret:
// the chain does not go on to the next, which would use an identity the operator did not mean.
// Reads what it needs at once (a certificate), so that nothing is touched before a fault shows;
// a token is fetched when first asked for.
Result<std::optional<AzureCredentials>> FindAzureCredentials(const std::string& accountOption,
                                                            const AzureChainOptions& options = {});

}  // namespace vantry::azure
