// Access tokens of Microsoft Entra ID for Blob storage: the token endpoint's client credentials
// grant (a client secret, or a signed client assertion: a certificate's, or a federated token),
// the answer it gives, the rules for the endpoints the environment names, and the cache that
// asks for a new token shortly before the old one expires.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "web/http.h"

namespace vantry::azure {

using Clock = std::chrono::system_clock;

struct AccessToken {
  std::string token;  // a bearer secret: never shown
  Clock::time_point expiresOn;
};

// Blob storage in every Azure cloud: the resource of managed identity requests and the scope of
// the client credentials grant.
inline constexpr const char* kStorageResource = "https://storage.azure.com/";
inline constexpr const char* kStorageScope = "https://storage.azure.com/.default";
inline constexpr const char* kDefaultAuthorityHost = "https://login.microsoftonline.com/";

// Entra ID answers across the network; the identity endpoints live on this machine or its local
// link, so a machine without them fails fast. Each limit covers one token, its retries included.
inline constexpr long kEntraConnectTimeoutSeconds = 10;
inline constexpr long kEntraDeadlineSeconds = 30;
inline constexpr long kIdentityConnectTimeoutSeconds = 2;
inline constexpr long kIdentityDeadlineSeconds = 10;

struct TokenLimits {
  long connectTimeoutSeconds = kEntraConnectTimeoutSeconds;
  long deadlineSeconds = kEntraDeadlineSeconds;
  // Whether a request that got no answer is sent again. Not to the identity endpoints: a machine
  // outside Azure would wait out every attempt.
  bool retryUnanswered = true;
};

// Sends the token request, again after a throttled or failed answer (429, 5xx) while the deadline
// allows, and reads the token from the answer. `what` begins every error; any copy of a secret
// in a text the peer sent back is masked.
Result<AccessToken> RequestToken(const HttpRequest& request, const TokenLimits& limits, const std::string& what,
                                 const std::vector<std::string>& secrets, Clock::time_point now);

// The token of an answer: access_token, with expires_on (seconds since 1970) or expires_in
// (seconds from now), each a number or a text of digits; token_type, when given, "Bearer".
Result<AccessToken> ParseTokenResponse(const std::string& body, Clock::time_point now);

// "<authority host>/<tenant>/oauth2/v2.0/token". The host must use https unless it is a
// loopback address, since the requests carry the client's secret or assertion; the tenant is a
// GUID or a domain name.
Result<std::string> TokenEndpoint(const std::string& authorityHost, const std::string& tenantId);

// The client credentials grant with a client secret, or with a client assertion (a JWT: signed
// with the client's certificate, or the federated token of a workload identity).
Result<AccessToken> RequestTokenWithSecret(const std::string& endpoint, const std::string& clientId,
                                           const std::string& secret, const TokenLimits& limits,
                                           Clock::time_point now);
Result<AccessToken> RequestTokenWithAssertion(const std::string& endpoint, const std::string& clientId,
                                              const std::string& assertion, const std::string& what,
                                              const TokenLimits& limits, Clock::time_point now);

// Whether a URL may be sent secrets or asked for tokens: https anywhere; plain http only to an
// address literal of this machine (127.0.0.0/8, ::1) or the name localhost, which libcurl
// resolves to this machine itself, never through DNS.
bool HttpsOrLoopback(const std::string& url);
// The same, with the addresses at which an Azure platform serves its identity endpoint over
// plain http on the machine's own network: link-local (169.254.0.0/16, fe80::/10, which holds the
// instance metadata service) and private addresses (10/8, 172.16/12, 192.168/16, fc00::/7).
bool IdentityEndpointAllowed(const std::string& url);

// A bearer token for every request, fetched when first asked for and again shortly before it
// expires (kRefreshBeforeExpiry before, or after half its life when shorter). A failed refresh
// keeps a token that is still valid.
class TokenCredential {
 public:
  using Fetch = std::function<Result<AccessToken>()>;
  TokenCredential(Fetch fetch, std::function<Clock::time_point()> now = [] { return Clock::now(); },
                  std::chrono::seconds refreshBefore = std::chrono::seconds(300));

  // Safe to call from several threads; a refresh is done once while the others wait.
  Result<std::string> Token();

 private:
  Fetch fetch_;
  std::function<Clock::time_point()> now_;
  std::chrono::seconds refreshBefore_;
  std::mutex mutex_;
  std::optional<AccessToken> cached_;
  Clock::time_point refreshAt_{};
  std::optional<Clock::time_point> retryAfter_;
};

}  // namespace vantry::azure
