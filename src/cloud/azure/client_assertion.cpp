#include "cloud/azure/client_assertion.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "cloud/s3/chain_file.h"
#include "web/http.h"

namespace vantry::azure {

struct ClientCertificate::Key {
  explicit Key(EVP_PKEY* key) : pkey(key) {}
  ~Key() { EVP_PKEY_free(pkey); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  EVP_PKEY* pkey;
};

namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::unique_ptr<BIO, BioDeleter> memoryBio(const std::string& text) {
  return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(text.data(), int(text.size())));
}

// Hands OpenSSL the password, so that it never asks for one on the terminal; an empty password
// makes an encrypted key fail to load.
int passwordCallback(char* buffer, int size, int, void* user) {
  const std::string& password = *static_cast<const std::string*>(user);
  if (password.empty() || int(password.size()) > size) return 0;
  std::memcpy(buffer, password.data(), password.size());
  return int(password.size());
}

std::string derOf(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return "";
  std::string der(size_t(length), '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &out);
  return der;
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string Base64Url(std::string_view data) {
  std::string out = Base64Encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

ClientCertificate::ClientCertificate(ClientCertificate&&) noexcept = default;
ClientCertificate& ClientCertificate::operator=(ClientCertificate&&) noexcept = default;
ClientCertificate::~ClientCertificate() = default;

Result<ClientCertificate> ClientCertificate::Load(const std::string& path, const std::string& password) {
  auto pem = s3::ReadChainFile(path, "client certificate file", kMaxCertificateFileBytes);
  if (!pem.ok()) return pem.status();
  return FromPem(*pem, password, path);
}

Result<ClientCertificate> ClientCertificate::FromPem(const std::string& pem, const std::string& password,
                                                     const std::string& path) {
  const std::string what = "the client certificate file " + path;
  // Nothing of a failure stays queued for a later, unrelated OpenSSL call to report.
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
  } clearErrors;
  if (pem.find("-----BEGIN ") == std::string::npos)
    return Status::Error(what + " is not a PEM file (a PKCS#12 or PFX file must first be converted to PEM)");

  ClientCertificate out;
  std::vector<std::unique_ptr<X509, X509Deleter>> certs;
  auto certBio = memoryBio(pem);
  while (certBio) {
    X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, passwordCallback, const_cast<std::string*>(&password));
    if (!cert) break;
    certs.emplace_back(cert);
  }
  if (certs.empty()) return Status::Error(what + " holds no certificate");

  auto keyBio = memoryBio(pem);
  EVP_PKEY* pkey =
      keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, passwordCallback, const_cast<std::string*>(&password))
             : nullptr;
  if (!pkey)
    return Status::Error(what + " holds no private key that can be read" +
                         (password.empty() ? " (an encrypted key needs AZURE_CLIENT_CERTIFICATE_PASSWORD)"
                                           : " with AZURE_CLIENT_CERTIFICATE_PASSWORD"));
  out.key_ = std::make_unique<Key>(pkey);
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA)
    return Status::Error(what + " holds a private key that is not RSA, which RS256 assertions need");
  if (X509_check_private_key(certs.front().get(), pkey) != 1)
    return Status::Error(what + ": the private key does not belong to its first certificate");

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certs.front().get(), EVP_sha1(), digest, &length) != 1)
    return Status::Error(what + ": cannot compute the certificate's thumbprint");
  out.thumbprint_ = Base64Url(std::string_view(reinterpret_cast<const char*>(digest), length));
  for (const auto& cert : certs) out.chainDerBase64_.push_back(Base64Encode(derOf(cert.get())));
  return out;
}

Result<std::string> ClientCertificate::Assertion(const std::string& clientId, const std::string& audience,
                                                 std::chrono::system_clock::time_point now, bool sendChain) const {
  auto jti = NewUuidV4();
  if (!jti.ok()) return jti.status();
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"x5t", thumbprint_}};
  if (sendChain) header["x5c"] = chainDerBase64_;
  const int64_t issued = unixSeconds(now);
  nlohmann::json claims = {{"aud", audience},
                           {"iss", clientId},
                           {"sub", clientId},
                           {"jti", *jti},
                           {"iat", issued},
                           {"nbf", issued},
                           {"exp", issued + kAssertionLifetime.count()}};
  const std::string signingInput = Base64Url(header.dump()) + "." + Base64Url(claims.dump());

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1)
    return Status::Error("cannot sign the client assertion with the certificate's key");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) != 1)
    return Status::Error("cannot sign the client assertion with the certificate's key");
  signature.resize(length);
  return signingInput + "." + Base64Url(signature);
}

}  // namespace vantry::azure
