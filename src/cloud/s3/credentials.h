// Where the S3 client's credentials come from: fixed ones given on the command line, or the
// default chain that AWS tools look through, in their order: the environment's keys, a web
// identity token named in the environment, the selected profile of the shared files (a role
// assumed with a source profile, a credential source or a web identity token; static keys; a
// credential_process helper), the container endpoint, and instance metadata. Temporary
// credentials are fetched again shortly before they expire.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"

namespace vantry::s3 {

using Clock = std::chrono::system_clock;

struct Credentials {
  std::string accessKeyId;
  std::string secretKey;
  std::string sessionToken;  // empty for long-term keys
  std::optional<Clock::time_point> expiration;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // Safe to call from several threads; a refresh is done once while the others wait.
  virtual Result<Credentials> Get() = 0;
};

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const std::string& name)>;
std::string ProcessEnv(const std::string& name);

std::shared_ptr<CredentialsProvider> FixedCredentials(Credentials credentials);

// Each credential request is given up once it has taken this long in all: the metadata services
// live on the local link and answer in milliseconds, STS answers across the network.
inline constexpr long kMetadataDeadlineSeconds = 5;
inline constexpr long kStsDeadlineSeconds = 30;

struct ChainOptions {
  EnvLookup env = ProcessEnv;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Temporary credentials are replaced this long before they expire, or after half their
  // lifetime when that is shorter.
  std::chrono::seconds refreshBefore{300};
  // The region whose STS endpoint assumes roles, and the CA bundle its connections trust
  // (empty: the system's).
  std::string region;
  std::string caBundlePem;
  // How long a credential_process helper may run.
  std::chrono::milliseconds processTimeout{60000};
  // The whole of one request to a metadata service, and to STS.
  long metadataDeadlineSeconds = kMetadataDeadlineSeconds;
  long stsDeadlineSeconds = kStsDeadlineSeconds;
};
std::shared_ptr<CredentialsProvider> DefaultCredentialsChain(ChainOptions options = {});

// One profile's static keys from the text of a shared credentials file (sections "[name]") or a
// config file (sections "[profile name]", and "[default]"); nothing when the profile is absent or
// has no keys.
std::optional<Credentials> ProfileCredentials(const std::string& text, const std::string& profile, bool configFile);

// Whether the container endpoint (AWS_CONTAINER_CREDENTIALS_FULL_URI) may be sent the container
// authorization token: over https anywhere, over http only to an address literal of this machine
// (127.0.0.0/8, ::1) or of the container credential agents (169.254.170.2, 169.254.170.23,
// fd00:ec2::23). A name is never trusted over http: what it resolves to is not known here.
bool ContainerEndpointAllowed(const std::string& url);
// Whether a URL may be sent secrets or asked for them in the clear: over https anywhere, over
// http only to an address literal of this machine (127.0.0.0/8, ::1).
bool HttpsOrLoopback(const std::string& url);

// The JSON document of the container and instance metadata endpoints.
Result<Credentials> ParseCredentialsDocument(const std::string& json);

// "2024-05-24T01:02:03Z" (fractions and a numeric offset allowed).
std::optional<Clock::time_point> ParseIsoTime(const std::string& text);

}  // namespace vantry::s3
