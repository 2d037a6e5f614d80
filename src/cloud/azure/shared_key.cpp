/*
 * Builds the Authorization value of a request from the account's key. Create checks the name and
 * decodes the key once; Authorization then has StringToSign lay the request out as text and Sign
 * compute the HMAC of that text. The layout must agree byte for byte with what the service
 * rebuilds from the request it receives, so the headers and query passed in must be the final
 * ones.
 */
#include "cloud/azure/shared_key.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <map>

#include "base/base64.h"
#include "base/strings.h"

namespace vantry::azure {

namespace {

// Header values are signed with surrounding white space removed and inner runs folded to one blank.
std::string foldSpace(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : TrimSpace(value)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      continue;
    }
    // The blank waits until another character follows, so a run of any length gives one: "a \t b"
    // becomes "a b".
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// All values of a header, comma-joined in the order given.
std::string standardHeader(const HttpHeaders& headers, std::string_view name) {
  std::string lower = ToLower(name);
  std::string out;
  bool seen = false;
  for (const auto& [k, v] : headers) {
    if (ToLower(k) != lower) continue;
    // Tests seen rather than whether out is empty, so that an empty first value keeps its comma:
    // "" and "b" give ",b".
    if (seen) out += ",";
    out += foldSpace(v);
    seen = true;
  }
  return out;
}

}  // namespace

Status ValidateAccountName(std::string_view name) {
  if (name.size() < 3 || name.size() > 24)
    return Status::Error("the storage account name must be 3 to 24 characters long");
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return Status::Error("the storage account name may contain only lower-case letters and digits");
  return Status::Ok();
}

Result<SharedKey> SharedKey::Create(std::string account, std::string_view keyBase64) {
  if (Status st = ValidateAccountName(account); !st.ok()) return st;
  if (keyBase64.empty()) return Status::Error("the storage account key is empty");
  // The decoder's own message names the offending byte position; that is safe, the key is not.
  Result<std::string> key = Base64Decode(keyBase64);
  if (!key.ok()) return Status::Error("the storage account key is not valid Base64");
  return SharedKey(std::move(account), std::move(key).value());
}

std::string StringToSign(std::string_view method, const HttpHeaders& headers, std::string_view account,
                         std::string_view encodedPath, const QueryParams& query) {
  std::string out(method);
  out += "\n";
  // The order is part of the signed text, and an absent header still takes its line: with none of
  // them set, eleven bare newlines follow the verb's line.
  for (const char* name : {"Content-Encoding", "Content-Language", "Content-Length", "Content-MD5", "Content-Type",
                           "Date", "If-Modified-Since", "If-Match", "If-None-Match", "If-Unmodified-Since", "Range"}) {
    std::string value = standardHeader(headers, name);
    if (std::string_view(name) == "Content-Length" && value == "0") value.clear();
    out += value;
    out += "\n";
  }

  // The map sorts the names and gathers repeats whatever their case: "X-Ms-Meta-A: 1" and
  // "x-ms-meta-a: 2" give the one line "x-ms-meta-a:1,2", values in the order sent.
  std::map<std::string, std::vector<std::string>> msHeaders;
  for (const auto& [k, v] : headers) {
    std::string lower = ToLower(k);
    if (StartsWith(lower, "x-ms-")) msHeaders[lower].push_back(foldSpace(v));
  }
  for (const auto& [name, values] : msHeaders) out += name + ":" + Join(values, ",") + "\n";

  out += "/";
  out += account;
  out += encodedPath.empty() ? "/" : std::string(encodedPath);
  std::map<std::string, std::vector<std::string>> params;
  for (const auto& [k, v] : query) params[ToLower(k)].push_back(v);
  for (auto& [name, values] : params) {
    // Unlike header values, those of a repeated parameter are sorted: b then a under "Include"
    // gives "include:a,b". The newline comes before each parameter, so none ends the text.
    std::sort(values.begin(), values.end());
    out += "\n" + name + ":" + Join(values, ",");
  }
  return out;
}

std::string SharedKey::Sign(std::string_view stringToSign) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), int(key_.size()), reinterpret_cast<const unsigned char*>(stringToSign.data()),
       stringToSign.size(), digest, &len);
  // The digest is raw bytes that may include zeros, so its end is taken from len, 32 for SHA-256.
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string SharedKey::Authorization(std::string_view method, const HttpHeaders& headers, std::string_view encodedPath,
                                     const QueryParams& query) const {
  return "SharedKey " + account_ + ":" + Sign(StringToSign(method, headers, account_, encodedPath, query));
}

}  // namespace vantry::azure
