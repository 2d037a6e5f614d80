// A shared access signature (an account SAS or a service SAS): query parameters appended to
// every request in place of a Shared Key signature. The whole token is a secret, its signature
// ("sig") above all; what may be shown of it is its expiry and its permissions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry::azure {

class SasToken {
 public:
  // The token as Azure hands it out ("sv=...&se=...&sig=..."), with or without the leading "?".
  // `source` names where it came from in the errors ("AZURE_STORAGE_SAS_TOKEN"), which never
  // quote the token: a token without "sig", without an expiry ("se", unless a stored access
  // policy "si" holds it) or with characters that cannot stand in a URL is refused.
  static Result<SasToken> Parse(std::string_view text, std::string_view source);

  // The query as given, without the "?", to append to a request's URL.
  const std::string& Query() const { return query_; }
  // The expiry as written, decoded ("2030-01-01T00:00:00Z"); empty under a stored access policy.
  const std::string& ExpiryText() const { return expiryText_; }
  // Seconds since 1970 UTC; nothing under a stored access policy.
  std::optional<int64_t> Expiry() const { return expiry_; }
  // The permissions ("sp"), decoded; empty when the policy holds them.
  const std::string& Permissions() const { return permissions_; }

  // An error naming the expiry (never the token) when the token has expired at `now`.
  Status CheckNotExpired(int64_t now, std::string_view source) const;

  // The text with the token taken out wherever it appears: the query after a "?" or "&" goes
  // with its separator, and any remaining copy of the signature is masked, so that a URL in a
  // message shows without the token.
  std::string Redact(std::string text) const;

 private:
  std::string query_;
  std::string signature_;  // decoded and as written
  std::string rawSignature_;
  std::string expiryText_;
  std::optional<int64_t> expiry_;
  std::string permissions_;
};

// The URL without its query and fragment.
std::string WithoutQuery(std::string_view url);

}  // namespace vantry::azure
