// Managed identity: the token of the identity Azure gives the machine or the app, asked of the
// platform's identity endpoint (IDENTITY_ENDPOINT: App Service, Functions, Container Apps with
// IDENTITY_HEADER; Azure Arc with IMDS_ENDPOINT, which answers a challenge with a key file of this
// machine) or of the instance metadata service of a virtual machine.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"
#include "cloud/azure/entra_token.h"

namespace vantry::azure {

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const std::string& name)>;

inline constexpr const char* kInstanceMetadataHost = "http://169.254.169.254";
// The key files an Arc agent hands out live here (on Windows under %ProgramData%), and are small.
inline constexpr const char* kArcKeyDirectory = "/var/opt/azcmagent/tokens";
inline constexpr const char* kArcKeyDirectoryUnderProgramData = "AzureConnectedMachineAgent/Tokens";
inline constexpr size_t kMaxArcKeyBytes = 4096;

struct ManagedIdentity {
  enum class Kind { AppService, Arc, InstanceMetadata };
  Kind kind = Kind::InstanceMetadata;
  std::string endpoint;  // the token URL, without the query this program adds
  std::string header;    // IDENTITY_HEADER of App Service: a secret
  std::string clientId;  // AZURE_CLIENT_ID: a user-assigned identity; empty: the system-assigned one
  std::string programData;  // %ProgramData%, where Windows keeps the Arc key files

  // "App Service identity endpoint", "Azure Arc identity endpoint", "instance metadata service".
  std::string Name() const;
};

// The identity endpoint the environment names, else the instance metadata service (at
// AZURE_POD_IDENTITY_AUTHORITY_HOST when set). Endpoints must use https unless they are on this
// machine or its own network (IdentityEndpointAllowed).
Result<ManagedIdentity> FindManagedIdentity(const EnvLookup& env);

// One token for Blob storage from the identity.
Result<AccessToken> RequestManagedIdentityToken(const ManagedIdentity& identity, const TokenLimits& limits,
                                                Clock::time_point now);

// Whether the path an Arc agent's challenge names is a key file of its directory: a ".key" file
// right in kArcKeyDirectory, or in programData/kArcKeyDirectoryUnderProgramData.
bool ArcKeyPathAllowed(const std::string& path, const std::string& programData);

}  // namespace vantry::azure
