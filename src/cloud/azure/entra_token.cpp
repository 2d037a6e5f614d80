/*
 * Obtains bearer tokens for Blob storage over HTTP, reads their lifetime and keeps the current one
 * for reuse. TokenEndpoint builds the URL, and the two RequestTokenWith functions fill a form that
 * RequestToken sends, retries and hands to ParseTokenResponse. RequestToken also takes requests
 * built elsewhere, such as those for managed identities. TokenCredential sits on top: it knows
 * nothing of HTTP, calls the fetch function it was given and shares the cached token among threads
 * under one mutex. Text from a peer or the transport passes through withoutSecrets before it
 * enters an error.
 */
#include "cloud/azure/entra_token.h"

#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/ip_literal.h"
#include "base/percent_encoding.h"
#include "base/strings.h"
#include "cloud/refresh_schedule.h"
#include "cloud/s3/retry.h"

namespace vantry::azure {

namespace {

constexpr int kTokenAttempts = 3;
constexpr const char* kAssertionType = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // The length test also keeps the loop below finite: each replacement by three characters
    // shortens the text, whereas an empty secret would be found at position 0 forever.
    if (secret.size() < 4) continue;
    for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
  }
  return text;
}

// A JSON number or a text of digits, as whole seconds.
std::optional<int64_t> seconds(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bound comes before the cast, since converting a double outside the range of int64_t is
    // undefined. The cast drops the fraction: 3599.9 becomes 3599.
    if (!std::isfinite(d) || std::fabs(d) > 1e15) return std::nullopt;
    return int64_t(d);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  int64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use, so "3600s" ends early and is refused,
  // as is a leading space or plus sign. A minus sign is accepted.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The first line of the service's description of a refusal, after its error code.
std::string refusalOf(const std::string& body) {
  // With exceptions turned off, a body that is not JSON gives a discarded document. A proxy's HTML
  // page thus yields an empty text, and the caller reports the status alone.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  auto text = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string code = text("error");
  std::string description = text("error_description");
  if (description.empty()) description = text("message");
  // Without a line break find_first_of returns npos and the whole text stays. The error
  // "invalid_client" with the description "Bad secret\r\nTrace 1" ends as "invalid_client: Bad
  // secret".
  description = TrimSpace(description.substr(0, description.find_first_of("\r\n")));
  if (code.empty()) return description;
  return description.empty() ? code : code + ": " + description;
}

bool addressAllowed(const std::vector<uint8_t>& ip, bool identity) {
  static const std::vector<uint8_t> kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip.size() == 4) {
    if (ip[0] == 127) return true;
    if (!identity) return false;
    // The mask keeps the upper four bits of the second byte, which gives 172.16 to 172.31: 31 &
    // 0xf0 is 16, but 32 & 0xf0 is 32.
    return (ip[0] == 169 && ip[1] == 254) || ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) ||
           (ip[0] == 192 && ip[1] == 168);
  }
  if (ip == kIpv6Loopback) return true;
  if (!identity) return false;
  // A /10 prefix fixes only the top two bits of the second byte, so febf passes (0xbf & 0xc0 is
  // 0x80) and fec0 does not. Clearing the lowest bit of the first byte lets both fc and fd match.
  return (ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80) || (ip[0] & 0xfe) == 0xfc;
}

// https anywhere; http only to a host the rule accepts, judged as libcurl will connect to it.
bool endpointAllowed(const std::string& url, bool identity) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  // A URL that libcurl cannot parse is refused, and so is one without a scheme, since no flag asks
  // libcurl to assume one.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, EncodeUnsafeUrlBytes(url).c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::string();
    std::string out = raw;
    // libcurl allocates the part it returns, so it is copied and then released with curl_free.
    curl_free(raw);
    return out;
  };
  std::string scheme = ToLower(part(CURLUPART_SCHEME));
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string host = ToLower(part(CURLUPART_HOST));
  if (host == "localhost") return true;
  // libcurl returns an IPv6 host in its brackets; "[::1]" becomes "::1" for the parser.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ip = ParseIpLiteral(host);
  return ip && addressAllowed(*ip, identity);
}

// The tenant goes into the URL's path unescaped, so a slash, percent sign or question mark in it
// would change what is requested.
bool validTenant(const std::string& tenant) {
  if (tenant.empty() || tenant.size() > 256) return false;
  for (char c : tenant)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  // A leading dot would admit "." and "..", which are steps in a path rather than names.
  return tenant.front() != '.';
}

// Both sides are encoded so that a "&" or "=" inside a secret is not read as the start of another
// field.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += "&";
    out += PercentEncode(name) + "=" + PercentEncode(value);
  }
  return out;
}

// The common part of both grants: proof holds the form fields that differ. The secret parameter is
// used only for masking, so it must be the same value that proof carries.
Result<AccessToken> clientCredentials(const std::string& endpoint, const std::string& clientId,
                                      std::vector<std::pair<std::string, std::string>> proof, const std::string& what,
                                      const std::string& secret, const TokenLimits& limits, Clock::time_point now) {
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "client_credentials"},
                                                             {"client_id", clientId},
                                                             {"scope", kStorageScope}};
  fields.insert(fields.end(), proof.begin(), proof.end());
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.body = formBody(fields);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  // The body carries the secret percent-encoded, so a peer that echoes the request may show either
  // form.
  return RequestToken(request, limits, what, {secret, PercentEncode(secret)}, now);
}

}  // namespace

Result<AccessToken> ParseTokenResponse(const std::string& body, Clock::time_point now) {
  // The parser's own messages quote the input, which holds the token: only say what is wrong.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Status::Error("the answer is not a JSON object");
  auto token = doc.find("access_token");
  if (token == doc.end() || !token->is_string() || token->get<std::string>().empty())
    return Status::Error("the answer has no access_token");
  // A missing token_type is accepted; one that is present must be a text and match in any letter
  // case.
  auto type = doc.find("token_type");
  if (type != doc.end() && (!type->is_string() || ToLower(type->get<std::string>()) != "bearer"))
    return Status::Error("the answer's token_type is not Bearer");
  AccessToken out{token->get<std::string>(), {}};
  // Tokens are handed out for about an hour, at most a day; a far date is held there.
  constexpr int64_t kLongest = 7 * 24 * 3600;
  // expires_on takes precedence: when it is present but unreadable, the answer fails even if
  // expires_in is good.
  auto on = doc.find("expires_on");
  auto in = doc.find("expires_in");
  if (on != doc.end()) {
    auto at = seconds(*on);
    if (!at) return Status::Error("the answer's expires_on is not a number of seconds");
    int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The distance from now is held to seven days (604800 seconds) either way. With now at 1000
    // and expires_on at 4600 the token lasts 3600 seconds. A past date stays in the past, so
    // TokenCredential sees such a token as expired.
    out.expiresOn = now + std::chrono::seconds(std::clamp<int64_t>(*at - nowSeconds, -kLongest, kLongest));
  } else if (in != doc.end()) {
    auto after = seconds(*in);
    if (!after) return Status::Error("the answer's expires_in is not a number of seconds");
    out.expiresOn = now + std::chrono::seconds(std::clamp<int64_t>(*after, -kLongest, kLongest));
  } else {
    return Status::Error("the answer has neither expires_in nor expires_on");
  }
  return out;
}

// The caller's now is not read again between attempts, so expires_in counts from before the waits
// here and the expiry errs on the early side.
Result<AccessToken> RequestToken(const HttpRequest& request, const TokenLimits& limits, const std::string& what,
                                 const std::vector<std::string>& secrets, Clock::time_point now) {
  HttpOptions options;
  // A redirect would carry the secret elsewhere.
  options.followRedirects = false;
  options.connectTimeoutSeconds = limits.connectTimeoutSeconds;
  options.maxBodyBytes = size_t(1) << 20;

  // Measured on the steady clock, so a change of the system time neither shortens nor stretches
  // the retries.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.deadlineSeconds);
  std::mt19937_64 rng(std::random_device{}());
  s3::RetryPolicy policy;
  policy.maxAttempts = kTokenAttempts;
  policy.baseDelay = std::chrono::milliseconds(500);
  Status last;
  for (int attempt = 1; attempt <= kTokenAttempts; ++attempt) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    // The first attempt runs whatever the limit is, so last is set whenever the loop ends. A later
    // attempt needs a whole second left.
    if (left.count() < 1 && attempt > 1) break;
    // The attempts share one budget: each gets what remains, rounded down, so 29.9 seconds left
    // becomes 29.
    options.deadlineSeconds = std::max<long>(1, long(left.count()));

    SendFailure failure = SendFailure::None;
    auto response = SendHttp(request, options, &failure);
    bool again = false;
    if (!response.ok()) {
      last = Status::Error(what + ": " + withoutSecrets(response.message(), secrets));
      // An untrusted certificate would fail the same way again, so it ends the loop even where
      // unanswered requests are retried.
      again = limits.retryUnanswered && failure != SendFailure::UntrustedCertificate;
    } else if (response->statusCode == 200) {
      auto token = ParseTokenResponse(response->body, now);
      if (token.ok()) return token;
      // A 200 with an unusable body is final. The parser's messages are fixed texts that quote
      // nothing from the body, so they are not masked.
      return Status::Error(what + ": " + token.message());
    } else {
      std::string text = what + ": refused with HTTP Status " + response->status;
      std::string refusal = refusalOf(response->body);
      if (!refusal.empty()) text += ": " + refusal;
      const int code = response->statusCode;
      // The kind lets a caller tell a refused request or identity from a fault of the service. The
      // text is masked because it includes the peer's own words.
      last = Status::Error(withoutSecrets(text, secrets),
                           code == 400 || code == 401 || code == 403 ? StatusKind::AccessRefused : StatusKind::Error);
      again = s3::IsRetryableStatus(code);
    }
    if (!again || attempt == kTokenAttempts) break;
    auto pause = s3::BackoffDelay(policy, attempt, rng);
    // A pause that would reach the deadline is not begun; the last error is returned at once.
    if (std::chrono::steady_clock::now() + pause >= deadline) break;
    std::this_thread::sleep_for(pause);
  }
  return last;
}

Result<std::string> TokenEndpoint(const std::string& authorityHost, const std::string& tenantId) {
  // The default host ends in a slash and the path added below starts with one, hence the trimming
  // that follows.
  std::string host = authorityHost.empty() ? kDefaultAuthorityHost : authorityHost;
  while (EndsWith(host, "/")) host.pop_back();
  if (Status st = ValidateUrl(host); !st.ok()) return Status::Error("AZURE_AUTHORITY_HOST: " + st.message());
  // The tenant and path are appended as plain text, so a "?" or "#" in the host would turn them
  // into a query or fragment.
  if (host.find_first_of("?#@") != std::string::npos)
    return Status::Error("AZURE_AUTHORITY_HOST " + Quote(host) + " must be a URL without user information or query");
  if (!HttpsOrLoopback(host))
    return Status::Error("AZURE_AUTHORITY_HOST " + Quote(host) + " must use https or a loopback address");
  if (!validTenant(tenantId))
    return Status::Error("AZURE_TENANT_ID must be a tenant's GUID or domain name (letters, digits, \"-\" and \".\")");
  return host + "/" + tenantId + "/oauth2/v2.0/token";
}

Result<AccessToken> RequestTokenWithSecret(const std::string& endpoint, const std::string& clientId,
                                           const std::string& secret, const TokenLimits& limits,
                                           Clock::time_point now) {
  return clientCredentials(endpoint, clientId, {{"client_secret", secret}},
                           "Microsoft Entra ID token for the service principal", secret, limits, now);
}

Result<AccessToken> RequestTokenWithAssertion(const std::string& endpoint, const std::string& clientId,
                                              const std::string& assertion, const std::string& what,
                                              const TokenLimits& limits, Clock::time_point now) {
  // The assertion proves who the client is just as a secret does, so it is masked in errors too.
  return clientCredentials(endpoint, clientId, {{"client_assertion_type", kAssertionType}, {"client_assertion", assertion}},
                           what, assertion, limits, now);
}

bool HttpsOrLoopback(const std::string& url) { return endpointAllowed(url, false); }

bool IdentityEndpointAllowed(const std::string& url) { return endpointAllowed(url, true); }

TokenCredential::TokenCredential(Fetch fetch, std::function<Clock::time_point()> now,
                                 std::chrono::seconds refreshBefore)
    : fetch_(std::move(fetch)), now_(std::move(now)), refreshBefore_(refreshBefore) {}

Result<std::string> TokenCredential::Token() {
  // Held across fetch_, so callers that arrive during a refresh wait and then find the new token.
  // fetch_ must not call Token() on the same object, as the mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = now_();
  if (cached_ && now < refreshAt_) return cached_->token;
  // Between refreshAt_ and expiresOn the old token still works, so a refresh is tried but may
  // fail.
  const bool valid = cached_ && now < cached_->expiresOn;
  // The pause after a failed refresh counts only while the token is valid; once it has expired,
  // every call fetches until one succeeds.
  if (valid && retryAfter_ && now < *retryAfter_) return cached_->token;
  Result<AccessToken> fresh = fetch_();
  if (!fresh.ok()) {
    // The refresh error is dropped here; the caller sees one only when no valid token is left.
    if (valid) {
      retryAfter_ = now + kRetryAfterFailedRefresh;
      return cached_->token;
    }
    return fresh.status();
  }
  cached_ = std::move(fresh).value();
  retryAfter_.reset();
  // Needs cached_ to be set already, since the new token's expiry is read from it.
  refreshAt_ = RefreshTime<Clock>(now, cached_->expiresOn, refreshBefore_);
  return cached_->token;
}

}  // namespace vantry::azure
