#include "support/fake_sts.h"

#include <algorithm>
#include <ctime>
#include <regex>

#include "base/strings.h"
#include "cloud/s3/sigv4.h"
#include "support/form_text.h"

namespace vantry::test {

namespace {

constexpr const char* kNamespace = "https://sts.amazonaws.com/doc/2011-06-15/";

std::string isoTime(std::chrono::system_clock::time_point text) {
  std::time_t content = std::chrono::system_clock::to_time_t(text);
  std::tm tm{};
  gmtime_r(&content, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

FakeResponse error(int status, const std::string& code, const std::string& message) {
  return {status,
          std::string("<ErrorResponse xmlns=\"") + kNamespace + "\"><Error><Type>Sender</Type><Code>" + code +
              "</Code><Message>" + message + "</Message></Error><RequestId>c6104cbe-af31-11e0-8154-cbc7ccf896c7" +
              "</RequestId></ErrorResponse>",
          "text/xml",
          {}};
}

struct ParsedAuthorization {
  std::string accessKeyId, date, region, service, signature;
  std::vector<std::string> signedHeaders;
};

bool parseAuthorization(const std::string& value, ParsedAuthorization* first) {
  static const std::regex re(
      R"(AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64}))");
  std::smatch found;
  if (!std::regex_match(value, found, re)) return false;
  first->accessKeyId = found[1];
  first->date = found[2];
  first->region = found[3];
  first->service = found[4];
  first->signedHeaders = Split(found[5].str(), ";");
  first->signature = found[6];
  return true;
}

bool validSessionName(const std::string& name) {
  static const std::regex re(R"([\w+=,.@-]{2,64})");
  return std::regex_match(name, re);
}

}  // namespace

FakeSts::FakeSts() : server_(std::make_unique<FakeServer>()) { install(); }

FakeSts::FakeSts(const std::string& certPem, const std::string& keyPem)
    : server_(std::make_unique<FakeServer>(certPem, keyPem)) {
  install();
}

void FakeSts::install() {
  server_->SetHandler([this](const RecordedRequest& r) { return answer(r); });
}

void FakeSts::AllowWebIdentity(const std::string& roleArn, const std::string& token) {
  std::lock_guard<std::mutex> lock(m_);
  webIdentity_[roleArn] = token;
}

void FakeSts::AllowAssumeRole(const std::string& roleArn, const std::string& accessKeyId, const std::string& secretKey,
                              const std::string& externalId, const std::string& sessionToken) {
  std::lock_guard<std::mutex> lock(m_);
  assumeRole_.emplace(roleArn, Source{accessKeyId, secretKey, externalId, sessionToken});
}

void FakeSts::Issue(const std::string& accessKeyId, const std::string& secretKey, std::chrono::seconds lifetime) {
  std::lock_guard<std::mutex> lock(m_);
  issueKey_ = accessKeyId;
  issueSecret_ = secretKey;
  lifetime_ = lifetime;
}

void FakeSts::SetClock(std::function<Clock::time_point()> now) {
  std::lock_guard<std::mutex> lock(m_);
  now_ = std::move(now);
}

void FakeSts::FailNext(int count, int status, const std::string& code) {
  std::lock_guard<std::mutex> lock(m_);
  failCount_ = count;
  failStatus_ = status;
  failCode_ = code;
}

std::vector<FakeSts::Call> FakeSts::Calls() const {
  std::lock_guard<std::mutex> lock(m_);
  return calls_;
}

FakeResponse FakeSts::answer(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(m_);
  Call call;
  call.form = ParseForm(request.body);
  call.action = call.form["Action"];
  call.securityToken = request.Header("X-Amz-Security-Token");
  auto refuse = [&](int status, const std::string& code, const std::string& message) {
    call.refusal = code;
    calls_.push_back(call);
    return error(status, code, message);
  };
  if (failCount_ > 0) {
    --failCount_;
    return refuse(failStatus_, failCode_, "injected fault");
  }
  if (request.method != "POST" || request.target != "/") return refuse(404, "NotFound", "STS answers POST / only");
  if (!StartsWith(request.Header("Content-Type"), "application/x-www-form-urlencoded"))
    return refuse(400, "InvalidParameterValue", "the body must be a form");
  if (call.form["Version"] != "2011-06-15") return refuse(400, "InvalidParameterValue", "unknown Version");
  const std::string role = call.form["RoleArn"];
  if (role.empty()) return refuse(400, "MissingParameter", "RoleArn is missing");
  if (!validSessionName(call.form["RoleSessionName"]))
    return refuse(400, "ValidationError", "RoleSessionName must be 2 to 64 of [\\w+=,.@-]");
  if (call.form.count("DurationSeconds")) {
    long long digits = std::atoll(call.form["DurationSeconds"].c_str());
    if (digits < 900 || digits > 43200) return refuse(400, "ValidationError", "DurationSeconds must be 900 to 43200");
  }

  if (call.action == "AssumeRoleWithWebIdentity") {
    // The token is the proof of identity: a signature or a session token has no place here.
    if (request.HasHeader("Authorization") || !call.securityToken.empty())
      return refuse(400, "InvalidParameterValue", "AssumeRoleWithWebIdentity is not signed");
    auto it = webIdentity_.find(role);
    if (it == webIdentity_.end())
      return refuse(403, "AccessDenied", "Not authorized to perform sts:AssumeRoleWithWebIdentity");
    if (call.form["WebIdentityToken"] != it->second)
      return refuse(400, "InvalidIdentityToken", "Couldn't retrieve verification key from your identity provider");
  } else if (call.action == "AssumeRole") {
    ParsedAuthorization first;
    if (!parseAuthorization(request.Header("Authorization"), &first))
      return refuse(403, "MissingAuthenticationToken", "Request is missing Authentication Token");
    call.accessKeyId = first.accessKeyId;
    if (first.service != "sts") return refuse(403, "SignatureDoesNotMatch", "Credential should be scoped to sts");
    std::string amzDate = request.Header("X-Amz-Date");
    if (amzDate.substr(0, 8) != first.date) return refuse(403, "SignatureDoesNotMatch", "date mismatch");
    bool tokenSigned = false;
    vantry::HttpHeaders signedHeaders;
    for (const auto& name : first.signedHeaders) {
      signedHeaders.emplace_back(name, request.Header(name));
      if (name == "x-amz-security-token") tokenSigned = true;
    }
    if (!call.securityToken.empty() && !tokenSigned)
      return refuse(403, "SignatureDoesNotMatch", "the security token must be signed");
    // Long-term keys of a known source, or credentials issued here with their own token.
    std::string secret;
    bool allowed = false;
    bool issuedHere = !call.securityToken.empty() &&
                      std::find(issuedTokens_.begin(), issuedTokens_.end(), call.securityToken) != issuedTokens_.end();
    if (issuedHere) {
      if (first.accessKeyId == issueKey_) secret = issueSecret_;
      allowed = assumeRole_.count(role) > 0;
    } else {
      for (const auto& [allowedRole, source] : assumeRole_) {
        if (source.accessKeyId != first.accessKeyId || source.sessionToken != call.securityToken) continue;
        secret = source.secretKey;
        if (allowedRole == role && (source.externalId.empty() || source.externalId == call.form["ExternalId"]))
          allowed = true;
      }
    }
    if (secret.empty())
      return refuse(403, "InvalidClientTokenId", "The security token included in the request is invalid");
    vantry::s3::Signature expected = vantry::s3::Sign({request.method, "/", {}, signedHeaders, vantry::s3::Sha256Hex(request.body)},
                                                      {first.accessKeyId, secret, first.region, "sts", amzDate});
    if (expected.signature != first.signature)
      return refuse(403, "SignatureDoesNotMatch", "The request signature we calculated does not match");
    if (!allowed) return refuse(403, "AccessDenied", "Not authorized to perform sts:AssumeRole");
  } else {
    return refuse(400, "InvalidAction", "Could not find operation " + call.action);
  }

  std::string token = "STS-SESSION-" + std::to_string(issuedTokens_.size() + 1);
  issuedTokens_.push_back(token);
  call.issuedToken = token;
  calls_.push_back(call);
  const std::string& action = call.action;
  std::string session = call.form["RoleSessionName"];
  std::string roleName = role.substr(role.rfind('/') + 1);
  std::string extra =
      action == "AssumeRoleWithWebIdentity"
          ? "<SubjectFromWebIdentityToken>system:serviceaccount:backup:vantry</SubjectFromWebIdentityToken>"
            "<Audience>sts.amazonaws.com</Audience><Provider>oidc.example.test</Provider>"
          : "<PackedPolicySize>6</PackedPolicySize>";
  std::string body = "<" + action + "Response xmlns=\"" + kNamespace + "\"><" + action + "Result>" + extra +
                     "<AssumedRoleUser><Arn>arn:aws:sts::123456789012:assumed-role/" + roleName + "/" + session +
                     "</Arn><AssumedRoleId>AROA3XFRBF535PLBIFPI4:" + session + "</AssumedRoleId></AssumedRoleUser>" +
                     "<Credentials><SessionToken>" + token + "</SessionToken><SecretAccessKey>" + issueSecret_ +
                     "</SecretAccessKey><Expiration>" + isoTime(now_() + lifetime_) + "</Expiration><AccessKeyId>" +
                     issueKey_ + "</AccessKeyId></Credentials></" + action +
                     "Result><ResponseMetadata><RequestId>ad4156e9-bce1-11e2-82e6-6b6efEXAMPLE</RequestId>"
                     "</ResponseMetadata></" +
                     action + "Response>";
  return {200, body, "text/xml", {}};
}

}  // namespace vantry::test
