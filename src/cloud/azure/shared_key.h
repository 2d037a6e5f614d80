// Shared Key authorization of the Blob service: the account checks, the string to sign of service
// versions 2009-09-19 and later, and its HMAC-SHA256 signature.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "web/http.h"

namespace vantry::azure {

// The service version every request asks for; the string to sign below is that of this version.
inline constexpr const char* kServiceVersion = "2024-08-04";

// Query parameters as sent, names and values already decoded.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// 3 to 24 lower-case letters and digits.
Status ValidateAccountName(std::string_view name);

// The account name with its decoded key. The key is a secret: nothing prints it, and no error
// text quotes it.
class SharedKey {
 public:
  // Checks the name and the key (not empty, valid Base64).
  static Result<SharedKey> Create(std::string account, std::string_view keyBase64);

  const std::string& account() const { return account_; }
  // "SharedKey account:signature" for the request.
  std::string Authorization(std::string_view method, const HttpHeaders& headers, std::string_view encodedPath,
                            const QueryParams& query) const;
  // The Base64 HMAC-SHA256 of the text under the key.
  std::string Sign(std::string_view stringToSign) const;

 private:
  SharedKey(std::string account, std::string key) : account_(std::move(account)), key_(std::move(key)) {}
  std::string account_;
  std::string key_;
};

// The text that is signed: verb, the standard headers (Content-Length empty when 0), the
// canonicalized x-ms- headers and the canonicalized resource "/account/path" with the query
// parameters sorted by name.
std::string StringToSign(std::string_view method, const HttpHeaders& headers, std::string_view account,
                         std::string_view encodedPath, const QueryParams& query);

}  // namespace vantry::azure
