#include "cloud/s3/sts.h"

#include <chrono>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <thread>

#include "base/percent_encoding.h"
#include "base/strings.h"
#include "cloud/s3/retry.h"
#include "cloud/s3/sigv4.h"
#include "web/http.h"

namespace vantry::s3 {

namespace {

constexpr const char* kApiVersion = "2011-06-15";
constexpr int kAttempts = 3;

bool validRegion(const std::string& region) {
  if (region.empty()) return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Replaces every occurrence of the secrets in a text that a peer sent back, so that an answer
// that echoes a token cannot carry it into a message.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.size() < 4) continue;
    for (size_t at; (at = text.find(s)) != std::string::npos;) text.replace(at, s.size(), "***");
  }
  return text;
}

bool retryable(int status, const std::string& code) {
  return IsRetryableStatus(status) || IsRetryableErrorCode(code) || code == "IDPCommunicationError";
}

// Sends the form to the service, signed when a source is given, and reads the credentials of
// the answer; temporary faults are tried again a few times.
Result<Credentials> call(const StsTarget& target, const std::string& operation,
                         const std::vector<std::pair<std::string, std::string>>& fields, const Credentials* source,
                         const std::vector<std::string>& secrets) {
  const std::string what = "STS " + operation;
  std::string body = StsFormBody(fields);
  size_t schemeEnd = target.endpoint.find("://");
  std::string host = schemeEnd == std::string::npos ? "" : target.endpoint.substr(schemeEnd + 3);

  HttpOptions options;
  options.followRedirects = false;
  options.connectTimeoutSeconds = 10;
  options.deadlineSeconds = target.deadlineSeconds;
  options.maxBodyBytes = 1 << 20;
  options.caBundlePem = target.caBundlePem;

  std::mt19937_64 rng(std::random_device{}());
  RetryPolicy policy;
  policy.maxAttempts = kAttempts;
  policy.baseDelay = std::chrono::milliseconds(200);
  Status last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    HttpRequest http;
    http.method = "POST";
    http.url = target.endpoint + "/";
    http.body = body;
    http.headers = {{"Host", host}, {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    if (source) {
      std::string date = AmzDateNow();
      http.headers.emplace_back("X-Amz-Date", date);
      if (!source->sessionToken.empty()) http.headers.emplace_back("X-Amz-Security-Token", source->sessionToken);
      Signature sig = Sign({"POST", "/", {}, http.headers, Sha256Hex(body)},
                           {source->accessKeyId, source->secretKey, target.region, "sts", date});
      http.headers.emplace_back("Authorization", sig.authorization);
    }

    SendFailure failure = SendFailure::None;
    auto resp = SendHttp(http, options, &failure);
    bool again = false;
    if (!resp.ok()) {
      last = Status::Error(what + ": " + withoutSecrets(resp.message(), secrets));
      again = failure != SendFailure::UntrustedCertificate;
    } else if (resp->statusCode >= 200 && resp->statusCode < 300) {
      auto credentials = ParseStsResponse(resp->body, operation);
      if (credentials.ok()) return credentials;
      return Status::Error(what + ": " + withoutSecrets(credentials.message(), secrets));
    } else {
      std::string code;
      std::string text = what + ": " + resp->status;
      pugi::xml_document doc;
      if (doc.load_buffer(resp->body.data(), resp->body.size())) {
        pugi::xml_node node = doc.child("ErrorResponse").child("Error");
        code = node.child_value("Code");
        std::string message = node.child_value("Message");
        if (!code.empty()) text += ": " + code + (message.empty() ? "" : ": " + message);
      }
      last = Status::Error(withoutSecrets(text, secrets));
      again = retryable(resp->statusCode, code);
    }
    if (!again || attempt == kAttempts) break;
    std::this_thread::sleep_for(BackoffDelay(policy, attempt, rng));
  }
  return last;
}

void addDuration(std::vector<std::pair<std::string, std::string>>& fields, const std::optional<int64_t>& d) {
  if (d) fields.emplace_back("DurationSeconds", std::to_string(*d));
}

}  // namespace

Result<std::string> StsEndpoint(const std::string& region, const EnvLookup& env) {
  std::string endpoint = env("AWS_ENDPOINT_URL_STS");
  if (endpoint.empty()) endpoint = env("AWS_ENDPOINT_URL");
  if (endpoint.empty()) {
    if (!validRegion(region)) return Status::Error("no valid region for the STS endpoint: " + Quote(region));
    return "https://sts." + region + ".amazonaws.com" + (StartsWith(region, "cn-") ? ".cn" : "");
  }
  while (EndsWith(endpoint, "/")) endpoint.pop_back();
  // User information would be a password in the clear; the text is not repeated.
  if (endpoint.find('@') != std::string::npos) return Status::Error("the STS endpoint must not hold user information");
  if (Status st = ValidateUrl(endpoint); !st.ok()) return Status::Error("STS endpoint: " + st.message());
  size_t scheme = endpoint.find("://");
  if (endpoint.find_first_of("/?#", scheme + 3) != std::string::npos)
    return Status::Error("the STS endpoint " + Quote(endpoint) + " must be scheme://host[:port] only");
  if (!HttpsOrLoopback(endpoint))
    return Status::Error("the STS endpoint " + Quote(endpoint) + " must use https or a loopback address");
  return endpoint;
}

std::string StsFormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += "&";
    out += PercentEncode(k) + "=" + PercentEncode(v);
  }
  return out;
}

Result<Credentials> ParseStsResponse(const std::string& body, const std::string& operation) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return Status::Error("the answer is not XML");
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) == "ErrorResponse") {
    pugi::xml_node node = root.child("Error");
    return Status::Error(std::string(node.child_value("Code")) + ": " + node.child_value("Message"));
  }
  std::string expected = operation + "Response";
  if (expected != root.name())
    return Status::Error(Format("unexpected answer: <%s> instead of <%s>", root.name(), expected.c_str()));
  pugi::xml_node node2 = root.child((operation + "Result").c_str()).child("Credentials");
  Credentials out{
      node2.child_value("AccessKeyId"), node2.child_value("SecretAccessKey"), node2.child_value("SessionToken"), {}};
  if (out.accessKeyId.empty() || out.secretKey.empty() || out.sessionToken.empty())
    return Status::Error("the answer lacks AccessKeyId, SecretAccessKey or SessionToken");
  std::string expiration = node2.child_value("Expiration");
  out.expiration = ParseIsoTime(expiration);
  if (!out.expiration) return Status::Error("the answer has no readable Expiration");
  return out;
}

std::string DefaultSessionName() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  return "vantry-cli-" + std::to_string(ms);
}

Result<Credentials> AssumeRole(const StsTarget& target, const AssumeRoleRequest& request, const Credentials& source) {
  std::vector<std::pair<std::string, std::string>> fields = {{"Action", "AssumeRole"},
                                                             {"Version", kApiVersion},
                                                             {"RoleArn", request.roleArn},
                                                             {"RoleSessionName", request.sessionName}};
  if (!request.externalId.empty()) fields.emplace_back("ExternalId", request.externalId);
  addDuration(fields, request.durationSeconds);
  return call(target, "AssumeRole", fields, &source, {source.secretKey, source.sessionToken});
}

Result<Credentials> AssumeRoleWithWebIdentity(const StsTarget& target, const WebIdentityRequest& request) {
  std::vector<std::pair<std::string, std::string>> fields = {{"Action", "AssumeRoleWithWebIdentity"},
                                                             {"Version", kApiVersion},
                                                             {"RoleArn", request.roleArn},
                                                             {"RoleSessionName", request.sessionName},
                                                             {"WebIdentityToken", request.token}};
  addDuration(fields, request.durationSeconds);
  return call(target, "AssumeRoleWithWebIdentity", fields, nullptr, {request.token});
}

}  // namespace vantry::s3
