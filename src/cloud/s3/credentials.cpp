#include "cloud/s3/credentials.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/ip_literal.h"
#include "base/strings.h"
#include "base/time.h"
#include "cloud/refresh_schedule.h"
#include "cloud/s3/chain_file.h"
#include "cloud/s3/credential_process.h"
#include "cloud/s3/shared_config.h"
#include "cloud/s3/sts.h"
#include "platform/environment.h"
#include "web/http.h"
#include "web/url_origin.h"

namespace vantry::s3 {

namespace {

constexpr const char* kContainerHost = "http://169.254.170.2";
constexpr const char* kInstanceMetadataEndpoint = "http://169.254.169.254";
constexpr const char* kNoCredentials =
    "no AWS credentials found: set -awsaccesskeyid and -awssecretkey, AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, "
    "AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN, or a profile in the shared credentials or config file, or run "
    "where container or instance credentials are available";

class Fixed : public CredentialsProvider {
 public:
  explicit Fixed(Credentials c) : c_(std::move(c)) {}
  Result<Credentials> Get() override { return c_; }

 private:
  Credentials c_;
};

bool isLoopback(const std::vector<uint8_t>& ip) {
  static const std::vector<uint8_t> kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip.size() == 4 ? ip[0] == 127 : ip == kIpv6Loopback;
}

bool isAgentOrLoopback(const std::vector<uint8_t>& ip) {
  static const std::vector<uint8_t> kEcsAgent{169, 254, 170, 2}, kEksAgent{169, 254, 170, 23};
  static const std::vector<uint8_t> kIpv6EksAgent{0xfd, 0, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23};
  return isLoopback(ip) || ip == kEcsAgent || ip == kEksAgent || ip == kIpv6EksAgent;
}

// https anywhere; http only to an address literal the rule accepts, judged on the host as
// libcurl will connect to it.
bool httpsOrAddress(const std::string& url, bool (*accepted)(const std::vector<uint8_t>&)) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsedUrl(curl_url(), curl_url_cleanup);
  if (!parsedUrl || curl_url_set(parsedUrl.get(), CURLUPART_URL, EncodeUnsafeUrlBytes(url).c_str(), 0) != CURLUE_OK)
    return false;
  char* raw = nullptr;
  if (curl_url_get(parsedUrl.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || !raw) return false;
  std::string scheme = ToLower(raw);
  curl_free(raw);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // Brackets of an IPv6 literal removed.
  raw = nullptr;
  if (curl_url_get(parsedUrl.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return false;
  std::string host = raw;
  curl_free(raw);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ip = ParseIpLiteral(host);
  return ip && accepted(*ip);
}

// A file of a secret (a web identity token), re-read at every refresh: what it holds is never
// part of a message.
Result<std::string> readTokenFile(const std::string& path, const char* what) {
  auto data = ReadChainFile(path, what, kMaxTokenFileBytes);
  if (!data.ok()) return data.status();
  std::string token = TrimSpace(*data);
  if (token.empty()) return Status::Error(std::string("the ") + what + " " + path + " is empty");
  return token;
}

std::string profileName(const std::string& name) { return "AWS profile " + Quote(name); }

// STS takes 900 seconds to 12 hours; the role's own maximum is checked by STS.
Result<std::optional<int64_t>> durationOf(const ProfileSettings& profile2, const std::string& profile) {
  auto it = profile2.find("duration_seconds");
  if (it == profile2.end()) return std::optional<int64_t>();
  const std::string& value = it->second;
  bool digits = !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
  int64_t seconds = digits ? std::stoll(value) : 0;
  if (seconds < 900 || seconds > 43200)
    return Status::Error(profileName(profile) + ": duration_seconds must be a number of seconds from 900 to 43200");
  return std::optional<int64_t>(seconds);
}

HttpOptions metadataHttpOptions(long deadlineSeconds) {
  HttpOptions options;
  options.followRedirects = false;
  // The endpoints live on the local link; a machine without them must fail fast.
  options.connectTimeoutSeconds = 2;
  options.deadlineSeconds = deadlineSeconds;
  options.maxBodyBytes = 1 << 20;
  return options;
}

class Chain : public CredentialsProvider {
 public:
  explicit Chain(ChainOptions o) : o_(std::move(o)) {}

  Result<Credentials> Get() override {
    std::lock_guard<std::mutex> lock(m_);
    auto now = o_.now();
    bool valid = cached_ && (!cached_->expiration || now < *cached_->expiration);
    if (cached_ && (!refreshAt_ || now < *refreshAt_)) return *cached_;
    if (valid && retryAfter_ && now < *retryAfter_) return *cached_;
    Result<Credentials> fresh = resolve(now);
    if (!fresh.ok()) {
      // A failed refresh keeps credentials that have not expired yet, and is not tried again at
      // once: every request of an upload would wait for it.
      if (valid) {
        retryAfter_ = now + kRetryAfterFailedRefresh;
        return *cached_;
      }
      return fresh.status();
    }
    cached_ = *fresh;
    retryAfter_.reset();
    refreshAt_.reset();
    if (fresh->expiration) refreshAt_ = RefreshTime<Clock>(now, *fresh->expiration, o_.refreshBefore);
    return *fresh;
  }

 private:
  std::string env(const char* name) const { return o_.env(name); }

  Result<Credentials> resolve(Clock::time_point now) {
    // 1. The environment's keys.
    if (!env("AWS_ACCESS_KEY_ID").empty() && !env("AWS_SECRET_ACCESS_KEY").empty())
      return Credentials{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN"), {}};

    // 2. A web identity token named in the environment.
    std::string tokenFile = env("AWS_WEB_IDENTITY_TOKEN_FILE");
    if (!tokenFile.empty()) {
      std::string role = env("AWS_ROLE_ARN");
      if (role.empty()) return Status::Error("AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not");
      return webIdentity(role, env("AWS_ROLE_SESSION_NAME"), tokenFile, std::nullopt, "web identity");
    }

    // 3. The selected profile of the shared files.
    auto loaded = LoadSharedConfig(o_.env);
    if (!loaded.ok()) return loaded.status();
    const SharedConfig& shared = *loaded;
    if (!shared.Find(shared.profile)) {
      if (shared.profileNamed)
        return Status::Error(profileName(shared.profile) + " not found in the shared credentials or config file");
    } else if (auto credentials2 = fromProfile(shared, shared.profile, {}, now)) {
      return *credentials2;
    }

    // 4. The container endpoint.
    if (auto credentials2 = fromContainerIfSet()) return *credentials2;

    // 5. The instance metadata service.
    if (ToLower(env("AWS_EC2_METADATA_DISABLED")) != "true") return fromInstanceMetadata();
    return Status::Error(kNoCredentials);
  }

  // The profile's credentials; nothing when it offers none, which sends the chain on.
  std::optional<Result<Credentials>> fromProfile(const SharedConfig& shared, const std::string& name,
                                                 std::vector<std::string> path, Clock::time_point now) {
    const ProfileSettings& profile2 = *shared.Find(name);
    auto get = [&](const char* key) {
      auto it = profile2.find(key);
      return it == profile2.end() ? std::string() : it->second;
    };
    const std::string what = profileName(name);
    auto fail = [&](const std::string& message) { return Result<Credentials>(Status::Error(what + ": " + message)); };
    std::optional<Credentials> staticKeys;
    if (!get("aws_access_key_id").empty() && !get("aws_secret_access_key").empty())
      staticKeys = Credentials{get("aws_access_key_id"), get("aws_secret_access_key"), get("aws_session_token"), {}};

    std::string role = get("role_arn");
    if (!role.empty()) {
      std::string sourceProfile = get("source_profile"), credentialSource = get("credential_source"),
                  tokenFile = get("web_identity_token_file");
      int sources = !sourceProfile.empty() + !credentialSource.empty() + !tokenFile.empty();
      if (sources == 0) return fail("role_arn needs source_profile, credential_source or web_identity_token_file");
      if (sources > 1)
        return fail("only one of source_profile, credential_source and web_identity_token_file may be set");
      // The role's trust policy asks for a code that a backup running unattended cannot type.
      if (!get("mfa_serial").empty()) return fail("mfa_serial asks for an MFA code, which this tool cannot ask for");
      auto duration = durationOf(profile2, name);
      if (!duration.ok()) return Result<Credentials>(duration.status());
      std::string session = get("role_session_name");
      if (!tokenFile.empty()) return webIdentity(role, session, tokenFile, *duration, what);

      Result<Credentials> source = Status::Error("");
      if (!sourceProfile.empty()) {
        if (sourceProfile == name) {
          // A profile may name itself: its own keys assume its role.
          if (!staticKeys)
            return fail(
                "source_profile names the profile itself, which has no aws_access_key_id and aws_secret_access_key");
          source = *staticKeys;
        } else {
          path.push_back(name);
          if (std::find(path.begin(), path.end(), sourceProfile) != path.end()) {
            path.push_back(sourceProfile);
            return Result<Credentials>(
                Status::Error("AWS profiles form a cycle through source_profile: " + Join(path, " -> ")));
          }
          if (!shared.Find(sourceProfile)) return fail("source_profile " + Quote(sourceProfile) + " not found");
          auto got = fromProfile(shared, sourceProfile, path, now);
          if (!got) return fail("source_profile " + Quote(sourceProfile) + " has no credentials");
          if (!got->ok()) return *got;
          source = **got;
        }
      } else if (credentialSource == "Environment") {
        if (env("AWS_ACCESS_KEY_ID").empty() || env("AWS_SECRET_ACCESS_KEY").empty())
          return fail("credential_source Environment needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
        source = Credentials{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN"), {}};
      } else if (credentialSource == "Ec2InstanceMetadata") {
        source = fromInstanceMetadata();
      } else if (credentialSource == "EcsContainer") {
        auto credentials2 = fromContainerIfSet();
        if (!credentials2)
          return fail(
              "credential_source EcsContainer needs AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or "
              "AWS_CONTAINER_CREDENTIALS_FULL_URI");
        source = *credentials2;
      } else {
        return fail("credential_source " + Quote(credentialSource) +
                    " is not one of Environment, Ec2InstanceMetadata and EcsContainer");
      }
      if (!source.ok()) return fail(source.message());
      auto target = stsTarget();
      if (!target.ok()) return fail(target.message());
      AssumeRoleRequest request{role, session.empty() ? DefaultSessionName() : session, get("external_id"), *duration};
      auto assumed = AssumeRole(*target, request, *source);
      if (!assumed.ok()) return fail(assumed.message());
      return assumed;
    }

    if (staticKeys) return Result<Credentials>(*staticKeys);
    std::string process = get("credential_process");
    if (!process.empty()) {
      auto credentials2 = RunCredentialProcess(process, o_.processTimeout, now);
      if (!credentials2.ok()) return fail("credential_process: " + credentials2.message());
      return credentials2;
    }
    return std::nullopt;
  }

  Result<StsTarget> stsTarget() {
    auto endpoint = StsEndpoint(o_.region, o_.env);
    if (!endpoint.ok()) return endpoint.status();
    return StsTarget{*endpoint, o_.region.empty() ? "us-east-1" : o_.region, o_.caBundlePem, o_.stsDeadlineSeconds};
  }

  Result<Credentials> webIdentity(const std::string& role, const std::string& session, const std::string& tokenFile,
                                  std::optional<int64_t> duration, const std::string& what) {
    auto fail = [&](const std::string& message) { return Result<Credentials>(Status::Error(what + ": " + message)); };
    // The token is read anew at every refresh: the platform rotates it in place.
    auto token = readTokenFile(tokenFile, "web identity token file");
    if (!token.ok()) return fail(token.message());
    auto target = stsTarget();
    if (!target.ok()) return fail(target.message());
    auto credentials =
        AssumeRoleWithWebIdentity(*target, {role, session.empty() ? DefaultSessionName() : session, *token, duration});
    if (!credentials.ok()) return fail(credentials.message());
    return credentials;
  }

  // Nothing when neither container variable is set.
  std::optional<Result<Credentials>> fromContainerIfSet() {
    std::string relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
    std::string full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI");
    if (relative.empty() && full.empty()) return std::nullopt;
    return fromContainer(relative.empty() ? full : kContainerHost + relative);
  }

  Result<Credentials> fromInstanceMetadata() {
    std::string endpoint = env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (endpoint.empty()) endpoint = kInstanceMetadataEndpoint;
    while (EndsWith(endpoint, "/")) endpoint.pop_back();
    return fromInstanceMetadata(endpoint);
  }

  Result<Credentials> fromContainer(const std::string& url) {
    // The authorization token must not travel in the clear to another machine.
    if (!ContainerEndpointAllowed(url))
      return Status::Error("the container credentials endpoint " + Quote(WithoutUserInfo(url)) +
                           " must use https or a loopback address");
    HttpRequest req;
    req.url = url;
    req.headers = {{"Accept", "application/json"}};
    std::string token;
    std::string tokenFile = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
    if (!tokenFile.empty()) {
      auto read = ReadChainFile(tokenFile, "container authorization token file", kMaxTokenFileBytes);
      if (!read.ok()) return Status::Error("container credentials: " + read.message());
      token = TrimSpace(*read);
    } else {
      token = env("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    }
    if (!token.empty()) req.headers.emplace_back("Authorization", token);
    auto resp = SendHttp(req, metadataHttpOptions(o_.metadataDeadlineSeconds));
    if (!resp.ok()) return Status::Error("container credentials: " + resp.message());
    if (resp->statusCode != 200) return Status::Error("container credentials: status " + resp->status);
    auto credentials2 = ParseCredentialsDocument(resp->body);
    if (!credentials2.ok()) return Status::Error("container credentials: " + credentials2.message());
    return credentials2;
  }

  Result<Credentials> fromInstanceMetadata(const std::string& endpoint) {
    HttpOptions opts = metadataHttpOptions(o_.metadataDeadlineSeconds);
    HttpRequest tokenReq;
    tokenReq.method = "PUT";
    tokenReq.url = endpoint + "/latest/api/token";
    tokenReq.headers = {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}};
    auto tokenResp = SendHttp(tokenReq, opts);
    if (!tokenResp.ok()) return Status::Error("instance metadata: " + tokenResp.message());
    std::string token;
    if (tokenResp->statusCode == 200) {
      token = TrimSpace(tokenResp->body);
    } else if (tokenResp->statusCode != 404 && tokenResp->statusCode != 405) {
      // 404 and 405 come from services without session tokens, which answer the plain requests.
      return Status::Error("instance metadata: token request answered " + tokenResp->status);
    }
    auto get = [&](const std::string& path) -> Result<std::string> {
      HttpRequest request;
      request.url = endpoint + path;
      if (!token.empty()) request.headers = {{"X-aws-ec2-metadata-token", token}};
      auto resp = SendHttp(request, opts);
      if (!resp.ok()) return Status::Error("instance metadata: " + resp.message());
      if (resp->statusCode != 200) return Status::Error("instance metadata: " + path + " answered " + resp->status);
      return std::move(resp->body);
    };
    auto roles = get("/latest/meta-data/iam/security-credentials/");
    if (!roles.ok()) return roles.status();
    std::string role = TrimSpace(Split(*roles, "\n").front());
    if (role.empty()) return Status::Error("instance metadata: no role is attached to the instance");
    auto doc = get("/latest/meta-data/iam/security-credentials/" + role);
    if (!doc.ok()) return doc.status();
    auto credentials2 = ParseCredentialsDocument(*doc);
    if (!credentials2.ok()) return Status::Error("instance metadata: " + credentials2.message());
    return credentials2;
  }

  ChainOptions o_;
  std::mutex m_;
  std::optional<Credentials> cached_;
  std::optional<Clock::time_point> refreshAt_;   // unset: the cached credentials do not expire
  std::optional<Clock::time_point> retryAfter_;  // set after a failed refresh
};

}  // namespace

std::string ProcessEnv(const std::string& name) {
  return platform::GetEnv(name).value_or("");
}

bool ContainerEndpointAllowed(const std::string& url) { return httpsOrAddress(url, isAgentOrLoopback); }

bool HttpsOrLoopback(const std::string& url) { return httpsOrAddress(url, isLoopback); }

std::shared_ptr<CredentialsProvider> FixedCredentials(Credentials credentials) {
  return std::make_shared<Fixed>(std::move(credentials));
}

std::shared_ptr<CredentialsProvider> DefaultCredentialsChain(ChainOptions options) {
  return std::make_shared<Chain>(std::move(options));
}

std::optional<Credentials> ProfileCredentials(const std::string& text, const std::string& profile, bool configFile) {
  Profiles profiles = ParseProfiles(text, configFile);
  auto found = profiles.find(profile);
  if (found == profiles.end()) return std::nullopt;
  auto get = [&](const char* key) {
    auto it = found->second.find(key);
    return it == found->second.end() ? std::string() : it->second;
  };
  Credentials credentials{get("aws_access_key_id"), get("aws_secret_access_key"), get("aws_session_token"), {}};
  if (credentials.accessKeyId.empty() || credentials.secretKey.empty()) return std::nullopt;
  return credentials;
}

Result<Credentials> ParseCredentialsDocument(const std::string& json) {
  // The parser's own messages quote the input, which holds secrets: only say what is wrong.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Status::Error("the credentials document is not a JSON object");
  auto text = [&](const char* name) -> std::string {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
  };
  std::string code = text("Code");
  if (!code.empty() && code != "Success") return Status::Error("the credentials document reports " + Quote(code));
  Credentials credentials2{text("AccessKeyId"), text("SecretAccessKey"), text("Token"), {}};
  if (credentials2.accessKeyId.empty() || credentials2.secretKey.empty())
    return Status::Error("the credentials document lacks AccessKeyId or SecretAccessKey");
  std::string expiration = text("Expiration");
  if (!expiration.empty()) {
    credentials2.expiration = ParseIsoTime(expiration);
    if (!credentials2.expiration) return Status::Error("the credentials document has an unreadable Expiration");
  }
  return credentials2;
}

std::optional<Clock::time_point> ParseIsoTime(const std::string& text) {
  std::optional<int64_t> seconds = ParseIso8601(text, /*offsets=*/true);
  if (!seconds) return std::nullopt;
  // The clock counts nanoseconds in 64 bits (years 1678 to 2262); far dates are held at its ends.
  constexpr int64_t kLimit = 7000000000;  // about the year 2191
  const int64_t held = std::clamp<int64_t>(*seconds, -kLimit, kLimit);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(held)));
}

}  // namespace vantry::s3
