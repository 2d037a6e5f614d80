// The client assertion with which a service principal proves itself by its certificate: a JWT
// signed RS256 with the certificate's private key, naming the certificate by its SHA-1
// thumbprint ("x5t"), issued by and about the client, for the token endpoint, and short-lived.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry::azure {

// A certificate is about 2 KiB in PEM, with its chain and key about 10.
inline constexpr size_t kMaxCertificateFileBytes = size_t(1) << 20;
// How long an assertion may be used: long enough for one token request and its retries.
inline constexpr std::chrono::seconds kAssertionLifetime{600};

class ClientCertificate {
 public:
  // A PEM text holding the client's certificate (the first one is the client's; the others, its
  // chain) and its RSA private key, encrypted with the password when one is given. `path` names
  // the file in the errors, which never quote the file.
  static Result<ClientCertificate> FromPem(const std::string& pem, const std::string& password,
                                           const std::string& path);
  // The same, read from the file (bounded).
  static Result<ClientCertificate> Load(const std::string& path, const std::string& password);

  ClientCertificate(ClientCertificate&&) noexcept;
  ClientCertificate& operator=(ClientCertificate&&) noexcept;
  ~ClientCertificate();

  // base64url of the SHA-1 of the certificate's DER form.
  const std::string& Thumbprint() const { return thumbprint_; }

  // The signed assertion for the token endpoint `audience`, valid from `now`. With sendChain, the
  // certificates go along in "x5c" (subject name and issuer authentication).
  Result<std::string> Assertion(const std::string& clientId, const std::string& audience,
                                std::chrono::system_clock::time_point now, bool sendChain = false) const;

 private:
  ClientCertificate() = default;
  struct Key;
  std::unique_ptr<Key> key_;
  std::string thumbprint_;
  std::vector<std::string> chainDerBase64_;
};

// Base64 with the URL-safe alphabet and no padding, as JWTs write their parts.
std::string Base64Url(std::string_view data);

}  // namespace vantry::azure
