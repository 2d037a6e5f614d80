#include "cloud/s3/credentials.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "cli/ip_literal.h"
#include "cli/strings.h"
#include "web/http.h"
#include "web/url_origin.h"

namespace vantry::s3 {

namespace {

constexpr const char* kContainerHost = "http://169.254.170.2";
constexpr const char* kInstanceMetadataEndpoint = "http://169.254.169.254";
constexpr const char* kNoCredentials =
    "no AWS credentials found: set -awsaccesskeyid and -awssecretkey, AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, "
    "or a profile in the shared credentials file, or run where container or instance credentials are available";

class Fixed : public CredentialsProvider {
 public:
  explicit Fixed(Credentials c) : c_(std::move(c)) {}
  Result<Credentials> Get() override { return c_; }

 private:
  Credentials c_;
};

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

bool isAgentOrLoopback(const std::vector<uint8_t>& ip) {
  static const std::vector<uint8_t> kEcsAgent{169, 254, 170, 2}, kEksAgent{169, 254, 170, 23};
  static const std::vector<uint8_t> kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const std::vector<uint8_t> kIpv6EksAgent{0xfd, 0, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23};
  if (ip.size() == 4) return ip[0] == 127 || ip == kEcsAgent || ip == kEksAgent;
  return ip == kIpv6Loopback || ip == kIpv6EksAgent;
}

HttpOptions metadataHttpOptions() {
  HttpOptions o;
  o.followRedirects = false;
  // The endpoints live on the local link; a machine without them must fail fast.
  o.connectTimeoutSeconds = 2;
  o.lowSpeedSeconds = 5;
  o.maxBodyBytes = 1 << 20;
  return o;
}

class Chain : public CredentialsProvider {
 public:
  explicit Chain(ChainOptions o) : o_(std::move(o)) {}

  Result<Credentials> Get() override {
    std::lock_guard<std::mutex> lock(m_);
    auto now = o_.now();
    if (cached_ && (!cached_->expiration || now + o_.refreshBefore < *cached_->expiration)) return *cached_;
    Result<Credentials> fresh = resolve();
    if (!fresh.ok()) {
      // A failed refresh keeps credentials that have not expired yet.
      if (cached_ && cached_->expiration && now < *cached_->expiration) return *cached_;
      return fresh.status();
    }
    cached_ = *fresh;
    return *fresh;
  }

 private:
  std::string env(const char* name) const { return o_.env(name); }

  Result<Credentials> resolve() {
    // 1. The environment.
    if (!env("AWS_ACCESS_KEY_ID").empty() && !env("AWS_SECRET_ACCESS_KEY").empty())
      return Credentials{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN"), {}};

    // 2. The shared credentials and config files.
    std::string profile = env("AWS_PROFILE");
    bool profileNamed = !profile.empty();
    if (!profileNamed) profile = "default";
    std::string home = env("HOME");
    if (home.empty()) home = env("USERPROFILE");
    std::string credentialsFile = env("AWS_SHARED_CREDENTIALS_FILE");
    if (credentialsFile.empty() && !home.empty()) credentialsFile = home + "/.aws/credentials";
    std::string configFile = env("AWS_CONFIG_FILE");
    if (configFile.empty() && !home.empty()) configFile = home + "/.aws/config";
    bool profileSeen = false;
    for (auto [path, isConfig] : {std::pair{credentialsFile, false}, std::pair{configFile, true}}) {
      if (path.empty()) continue;
      auto text = readWholeFile(path);
      if (!text) continue;
      if (auto c = ProfileCredentials(*text, profile, isConfig)) return *c;
      if (hasSection(*text, profile, isConfig)) profileSeen = true;
    }
    if (profileNamed && !profileSeen)
      return Status::Error("AWS profile " + Quote(profile) + " not found in the shared credentials or config file");

    // 3. The container endpoint.
    std::string relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
    std::string full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI");
    if (!relative.empty() || !full.empty()) return fromContainer(relative.empty() ? full : kContainerHost + relative);

    // 4. The instance metadata service.
    if (ToLower(env("AWS_EC2_METADATA_DISABLED")) != "true") {
      std::string endpoint = env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
      if (endpoint.empty()) endpoint = kInstanceMetadataEndpoint;
      while (EndsWith(endpoint, "/")) endpoint.pop_back();
      return fromInstanceMetadata(endpoint);
    }
    return Status::Error(kNoCredentials);
  }

  static bool hasSection(const std::string& text, const std::string& profile, bool configFile) {
    std::string want = configFile && profile != "default" ? "profile " + profile : profile;
    for (const auto& raw : Split(text, "\n")) {
      std::string line = TrimSpace(raw);
      if (line.size() > 2 && line.front() == '[' && line.back() == ']' &&
          TrimSpace(line.substr(1, line.size() - 2)) == want)
        return true;
    }
    return false;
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
      auto text = readWholeFile(tokenFile);
      if (!text) return Status::Error("cannot read the container authorization token file " + tokenFile);
      token = TrimSpace(*text);
    } else {
      token = env("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    }
    if (!token.empty()) req.headers.emplace_back("Authorization", token);
    auto resp = SendHttp(req, metadataHttpOptions());
    if (!resp.ok()) return Status::Error("container credentials: " + resp.message());
    if (resp->statusCode != 200) return Status::Error("container credentials: status " + resp->status);
    auto c = ParseCredentialsDocument(resp->body);
    if (!c.ok()) return Status::Error("container credentials: " + c.message());
    return c;
  }

  Result<Credentials> fromInstanceMetadata(const std::string& endpoint) {
    HttpOptions opts = metadataHttpOptions();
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
      HttpRequest r;
      r.url = endpoint + path;
      if (!token.empty()) r.headers = {{"X-aws-ec2-metadata-token", token}};
      auto resp = SendHttp(r, opts);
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
    auto c = ParseCredentialsDocument(*doc);
    if (!c.ok()) return Status::Error("instance metadata: " + c.message());
    return c;
  }

  ChainOptions o_;
  std::mutex m_;
  std::optional<Credentials> cached_;
};

}  // namespace

std::string ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

bool ContainerEndpointAllowed(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, EncodeUnsafeUrlBytes(url).c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || !raw) return false;
  std::string scheme = ToLower(raw);
  curl_free(raw);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // The host as libcurl will connect to it, brackets of an IPv6 literal removed.
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return false;
  std::string host = raw;
  curl_free(raw);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ip = ParseIpLiteral(host);
  return ip && isAgentOrLoopback(*ip);
}

std::shared_ptr<CredentialsProvider> FixedCredentials(Credentials credentials) {
  return std::make_shared<Fixed>(std::move(credentials));
}

std::shared_ptr<CredentialsProvider> DefaultCredentialsChain(ChainOptions options) {
  return std::make_shared<Chain>(std::move(options));
}

std::optional<Credentials> ProfileCredentials(const std::string& text, const std::string& profile, bool configFile) {
  std::string want = configFile && profile != "default" ? "profile " + profile : profile;
  bool inSection = false;
  Credentials c;
  for (const auto& raw : Split(text, "\n")) {
    std::string line = TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = TrimSpace(line.substr(1, line.size() - 2)) == want;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = ToLower(TrimSpace(line.substr(0, eq)));
    std::string value = TrimSpace(line.substr(eq + 1));
    if (key == "aws_access_key_id") c.accessKeyId = value;
    else if (key == "aws_secret_access_key") c.secretKey = value;
    else if (key == "aws_session_token") c.sessionToken = value;
  }
  if (c.accessKeyId.empty() || c.secretKey.empty()) return std::nullopt;
  return c;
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
  Credentials c{text("AccessKeyId"), text("SecretAccessKey"), text("Token"), {}};
  if (c.accessKeyId.empty() || c.secretKey.empty())
    return Status::Error("the credentials document lacks AccessKeyId or SecretAccessKey");
  std::string expiration = text("Expiration");
  if (!expiration.empty()) {
    c.expiration = ParseIsoTime(expiration);
    if (!c.expiration) return Status::Error("the credentials document has an unreadable Expiration");
  }
  return c;
}

std::optional<Clock::time_point> ParseIsoTime(const std::string& text) {
  int y, mo, d, h, mi, s, consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::string rest = text.substr(size_t(consumed));
  if (!rest.empty() && rest[0] == '.') {
    size_t k = 1;
    while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
    rest = rest.substr(k);
  }
  int64_t offset = 0;
  if (rest == "Z" || rest == "z" || rest.empty()) {
    offset = 0;
  } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
    int oh = std::atoi(rest.substr(1, 2).c_str()), om = std::atoi(rest.substr(4, 2).c_str());
    offset = (rest[0] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  int64_t secs = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s - offset;
  // The clock counts nanoseconds in 64 bits (years 1678 to 2262); far dates are held at its ends.
  constexpr int64_t kLimit = 7000000000;  // about the year 2191
  secs = std::clamp<int64_t>(secs, -kLimit, kLimit);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs)));
}

}  // namespace vantry::s3
