#include "support/fake_entra.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/strings.h"
#include "support/form_text.h"
#include "support/pem_text.h"
#include "web/http.h"

namespace vantry::test {

namespace {

std::string base64Url(std::string_view data) {
  std::string out = Base64Encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string fromBase64Url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text.push_back('=');
  auto decoded = Base64Decode(text);
  return decoded.ok() ? *decoded : std::string();
}

std::string thumbprintOf(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert, EVP_sha1(), digest, &length);
  return base64Url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Whether the assertion is RS256 over the certificate's key, names it by its thumbprint, and
// claims what the token endpoint demands; the reason when not.
std::string assertionFault(const std::string& jwt, const std::string& certPem, const std::string& clientId,
                           const std::string& audience, int64_t now, std::string* jti) {
  auto parts = Split(jwt, ".");
  if (parts.size() != 3) return "the assertion is not a JWT";
  auto header = nlohmann::json::parse(fromBase64Url(parts[0]), nullptr, false);
  auto claims = nlohmann::json::parse(fromBase64Url(parts[1]), nullptr, false);
  if (!header.is_object() || !claims.is_object()) return "the assertion's parts are not JSON";
  BIO* bio = BIO_new_mem_buf(certPem.data(), int(certPem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return "no certificate registered";
  std::string thumbprint = thumbprintOf(cert);
  EVP_PKEY* key = X509_get_pubkey(cert);
  X509_free(cert);
  std::string signingInput = parts[0] + "." + parts[1];
  std::string signature = fromBase64Url(parts[2]);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool verified = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signingInput.data()),
                                   signingInput.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (header.value("alg", "") != "RS256") return "the assertion is not RS256";
  if (header.value("x5t", "") != thumbprint) return "the assertion's x5t is not the certificate's thumbprint";
  if (!verified) return "the assertion's signature does not verify";
  if (claims.value("aud", "") != audience) return "the assertion's aud is not the token endpoint";
  if (claims.value("iss", "") != clientId || claims.value("sub", "") != clientId)
    return "the assertion's iss and sub are not the client";
  if (!claims.contains("exp") || claims["exp"].get<int64_t>() <= now) return "the assertion has expired";
  if (!claims.contains("nbf") || claims["nbf"].get<int64_t>() > now + 300) return "the assertion is not valid yet";
  *jti = claims.value("jti", "");
  if (jti->empty()) return "the assertion has no jti";
  return "";
}

}  // namespace

ClientCertificateFiles MakeRsaClientCertificate(const std::string& password) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vantry test client"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_sign(cert, key, EVP_sha256());

  ClientCertificateFiles out;
  out.certPem = PemOf(cert);
  out.thumbprint = thumbprintOf(cert);
  BIO* bio = BIO_new(BIO_s_mem());
  if (password.empty())
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password.data(), int(password.size()), nullptr,
                                  nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  out.keyPem.assign(data, size_t(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

FakeEntra::FakeEntra() : server_(std::make_unique<FakeServer>()) { install(); }

FakeEntra::FakeEntra(const std::string& certPem, const std::string& keyPem)
    : server_(std::make_unique<FakeServer>(certPem, keyPem)) {
  install();
}

void FakeEntra::install() {
  server_->SetHandler([this](const RecordedRequest& request) { return answer(request); });
}

std::string FakeEntra::TokenEndpoint(const std::string& tenant) const {
  return Url() + "/" + tenant + "/oauth2/v2.0/token";
}

void FakeEntra::AllowSecret(const std::string& tenant, const std::string& clientId, const std::string& secret) {
  std::lock_guard<std::mutex> lock(m_);
  secrets_[{tenant, clientId}] = secret;
}

void FakeEntra::AllowCertificate(const std::string& tenant, const std::string& clientId, const std::string& certPem) {
  std::lock_guard<std::mutex> lock(m_);
  certificates_[{tenant, clientId}] = certPem;
}

void FakeEntra::AllowFederated(const std::string& tenant, const std::string& clientId, const std::string& token) {
  std::lock_guard<std::mutex> lock(m_);
  federated_[{tenant, clientId}].insert(token);
}

void FakeEntra::AllowInstanceIdentity(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(m_);
  instanceIdentities_.insert(clientId);
}

void FakeEntra::AllowAppService(const std::string& header, const std::string& clientId) {
  std::lock_guard<std::mutex> lock(m_);
  appService_[clientId] = header;
}

void FakeEntra::AllowArc(const std::string& keyPath, const std::string& keyContents) {
  std::lock_guard<std::mutex> lock(m_);
  arcKeyPath_ = keyPath;
  arcKey_ = keyContents;
}

void FakeEntra::Issue(std::chrono::seconds lifetime) {
  std::lock_guard<std::mutex> lock(m_);
  lifetime_ = lifetime;
}

void FakeEntra::SetClock(std::function<Clock::time_point()> now) {
  std::lock_guard<std::mutex> lock(m_);
  now_ = std::move(now);
}

void FakeEntra::FailNext(int count, int status, const std::string& body) {
  std::lock_guard<std::mutex> lock(m_);
  failCount_ = count;
  failStatus_ = status;
  failBody_ = body;
}

std::vector<FakeEntra::Call> FakeEntra::Calls() const {
  std::lock_guard<std::mutex> lock(m_);
  return calls_;
}

std::string FakeEntra::TokenClaims(const std::string& token) {
  auto parts = Split(token, ".");
  return parts.size() == 3 ? fromBase64Url(parts[1]) : "";
}

FakeResponse FakeEntra::answer(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(m_);
  if (failCount_ > 0) {
    --failCount_;
    return {failStatus_, failBody_, "application/json", {}};
  }
  std::string path = request.target.substr(0, request.target.find('?'));
  auto segments = Split(path, "/");
  if (request.method == "POST" && segments.size() == 5 && segments[2] == "oauth2" && segments[3] == "v2.0" &&
      segments[4] == "token")
    return tokenEndpoint(request, segments[1]);
  if (request.method == "GET" && path == "/metadata/identity/oauth2/token") return managedIdentity(request, "imds");
  if (request.method == "GET" && path == "/msi/token") return managedIdentity(request, "appservice");
  if (request.method == "GET" && path == "/arc/token") return managedIdentity(request, "arc");
  return {404, "{\"error\":\"not_found\"}", "application/json", {}};
}

FakeResponse FakeEntra::refuse(Call call, int status, const std::string& error, const std::string& description) {
  call.refusal = error;
  calls_.push_back(call);
  nlohmann::json body = {{"error", error},
                         {"error_description", description + "\r\nTrace ID: 0000\r\nCorrelation ID: 1111"},
                         {"error_codes", {7000215}}};
  return {status, body.dump(), "application/json", {}};
}

FakeResponse FakeEntra::issue(Call call, const std::string& tenant, bool metadataStyle) {
  const int64_t now = unixSeconds(now_());
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  nlohmann::json claims = {{"aud", "https://storage.azure.com"},
                           {"iss", "https://sts.windows.net/" + tenant + "/"},
                           {"iat", now - 60},
                           {"nbf", now - 60},
                           {"exp", now + lifetime_.count()},
                           {"appid", call.clientId},
                           {"uti", "token-" + std::to_string(++issued_)}};
  call.issued = base64Url(header.dump()) + "." + base64Url(claims.dump()) + "." + base64Url("not checked");
  calls_.push_back(call);
  nlohmann::json body;
  if (metadataStyle)
    body = {{"access_token", call.issued},
            {"expires_in", std::to_string(lifetime_.count())},
            {"expires_on", std::to_string(now + lifetime_.count())},
            {"resource", "https://storage.azure.com/"},
            {"token_type", "Bearer"}};
  else
    body = {{"token_type", "Bearer"},
            {"expires_in", lifetime_.count()},
            {"ext_expires_in", lifetime_.count()},
            {"access_token", call.issued}};
  return {200, body.dump(), "application/json", {}};
}

FakeResponse FakeEntra::tokenEndpoint(const RecordedRequest& request, const std::string& tenant) {
  auto form = ParseForm(request.body);
  Call call;
  call.clientId = form["client_id"];
  const std::pair<std::string, std::string> id{tenant, call.clientId};
  if (form["grant_type"] != "client_credentials" || form["scope"] != "https://storage.azure.com/.default")
    return refuse(call, 400, "invalid_request", "AADSTS900144: grant_type or scope is wrong.");
  if (form.count("client_secret")) {
    call.kind = "secret";
    call.credential = form["client_secret"];
    auto it = secrets_.find(id);
    if (it == secrets_.end() || it->second != call.credential)
      return refuse(call, 401, "invalid_client", "AADSTS7000215: Invalid client secret provided.");
    return issue(call, tenant, false);
  }
  if (form["client_assertion_type"] != "urn:ietf:params:oauth:client-assertion-type:jwt-bearer")
    return refuse(call, 400, "invalid_request", "AADSTS7000216: client_assertion or client_secret is required.");
  const std::string assertion = form["client_assertion"];
  if (auto fed = federated_.find(id); fed != federated_.end() && !certificates_.count(id)) {
    call.kind = "federated";
    call.credential = assertion;
    if (!fed->second.count(assertion))
      return refuse(call, 400, "invalid_client", "AADSTS700211: No matching federated identity record found.");
    return issue(call, tenant, false);
  }
  call.kind = "certificate";
  auto cert = certificates_.find(id);
  if (cert == certificates_.end())
    return refuse(call, 400, "invalid_client", "AADSTS700027: The certificate is not registered for the client.");
  std::string jti;
  std::string fault = assertionFault(assertion, cert->second, call.clientId, TokenEndpoint(tenant), unixSeconds(now_()), &jti);
  call.credential = jti;
  if (fault.empty() && !seenAssertions_.insert(jti).second) fault = "the assertion was used before";
  if (!fault.empty()) return refuse(call, 401, "invalid_client", "AADSTS700027: " + fault + ".");
  return issue(call, tenant, false);
}

FakeResponse FakeEntra::managedIdentity(const RecordedRequest& request, const std::string& kind) {
  size_t question = request.target.find('?');
  auto query = ParseForm(question == std::string::npos ? "" : request.target.substr(question + 1));
  Call call;
  call.kind = kind;
  call.clientId = query["client_id"];
  if (query["resource"] != "https://storage.azure.com/")
    return refuse(call, 400, "invalid_resource", "the resource is not storage");
  if (kind == "imds") {
    if (request.Header("Metadata") != "true" || query["api-version"] != "2018-02-01")
      return refuse(call, 400, "invalid_request", "Required metadata header not specified");
    if (!instanceIdentities_.count(call.clientId)) return refuse(call, 400, "invalid_request", "Identity not found");
    return issue(call, "fake-tenant", true);
  }
  if (kind == "appservice") {
    call.credential = request.Header("X-IDENTITY-HEADER");
    auto it = appService_.find(call.clientId);
    if (query["api-version"] != "2019-08-01" || it == appService_.end() || it->second != call.credential)
      return refuse(call, 401, "unauthorized", "The identity header is wrong or the identity is not assigned");
    return issue(call, "fake-tenant", true);
  }
  call.credential = request.Header("Authorization");
  if (call.credential.empty()) {
    calls_.push_back(call);
    return {401, "", "application/json", {{"WWW-Authenticate", "Basic realm=" + arcKeyPath_}}};
  }
  if (request.Header("Metadata") != "true" || call.credential != "Basic " + arcKey_)
    return refuse(call, 401, "unauthorized", "The key does not match");
  return issue(call, "fake-tenant", true);
}

}  // namespace vantry::test
