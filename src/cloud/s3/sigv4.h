// AWS Signature Version 4 for S3 requests: the canonical request, the string to sign, the
// signing key and the Authorization header.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "web/http.h"

namespace vantry::s3 {

// Hex SHA-256 of the empty payload, the hash of every request without a body.
inline constexpr const char* kEmptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Sha256Hex(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// The canonical query string: names and values URI-encoded, sorted by name then value.
std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);

struct SigningInput {
  std::string method;
  std::string canonicalUri;  // the encoded path as sent, "/" at least
  std::vector<std::pair<std::string, std::string>> query;  // unencoded names and values
  // Every header to sign, host and the x-amz-* headers included; names in any case.
  HttpHeaders headers;
  std::string payloadHash;  // hex SHA-256 of the body
};

struct SigningScope {
  std::string accessKeyId;
  std::string secretKey;
  std::string region;
  std::string service = "s3";
  std::string amzDate;  // YYYYMMDD'T'HHMMSS'Z'
};

struct Signature {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;      // hex
  std::string authorization;  // the Authorization header's value
};

std::string SigningKey(std::string_view secretKey, std::string_view date, std::string_view region,
                       std::string_view service);
Signature Sign(const SigningInput& input, const SigningScope& scope);

// The current time in the x-amz-date form.
inline std::string AmzDateNow() { return FormatAmzDate(UnixNow()); }

}  // namespace vantry::s3
