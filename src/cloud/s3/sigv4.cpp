#include "cloud/s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <map>

#include "base/hex.h"
#include "base/percent_encoding.h"
#include "base/strings.h"

namespace vantry::s3 {

namespace {

// Header values are signed trimmed, with runs of blanks inside collapsed to one.
std::string canonicalValue(std::string_view value) {
  std::string trimmed = TrimSpace(value);
  std::string out;
  bool blank = false;
  for (char c : trimmed) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [k, v] : query) encoded.emplace_back(PercentEncode(k), PercentEncode(v));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += k + "=" + v;
  }
  return out;
}

std::string SigningKey(std::string_view secretKey, std::string_view date, std::string_view region,
                       std::string_view service) {
  std::string key = HmacSha256("AWS4" + std::string(secretKey), date);
  key = HmacSha256(key, region);
  key = HmacSha256(key, service);
  return HmacSha256(key, "aws4_request");
}

Signature Sign(const SigningInput& input, const SigningScope& scope) {
  std::map<std::string, std::string> headers;
  for (const auto& [k, v] : input.headers) {
    std::string name = ToLower(k);
    std::string value = canonicalValue(v);
    auto it = headers.find(name);
    if (it == headers.end())
      headers.emplace(name, value);
    else
      it->second += "," + value;
  }
  std::string canonicalHeaders, signedHeaders;
  for (const auto& [k, v] : headers) {
    canonicalHeaders += k + ":" + v + "\n";
    if (!signedHeaders.empty()) signedHeaders.push_back(';');
    signedHeaders += k;
  }

  Signature sig;
  sig.canonicalRequest = input.method + "\n" + input.canonicalUri + "\n" + CanonicalQuery(input.query) + "\n" +
                         canonicalHeaders + "\n" + signedHeaders + "\n" + input.payloadHash;
  std::string date = scope.amzDate.substr(0, 8);
  std::string credentialScope = date + "/" + scope.region + "/" + scope.service + "/aws4_request";
  sig.stringToSign =
      "AWS4-HMAC-SHA256\n" + scope.amzDate + "\n" + credentialScope + "\n" + Sha256Hex(sig.canonicalRequest);
  sig.signature = HexEncode(HmacSha256(SigningKey(scope.secretKey, date, scope.region, scope.service), sig.stringToSign));
  sig.authorization = "AWS4-HMAC-SHA256 Credential=" + scope.accessKeyId + "/" + credentialScope +
                      ",SignedHeaders=" + signedHeaders + ",Signature=" + sig.signature;
  return sig;
}

}  // namespace vantry::s3
