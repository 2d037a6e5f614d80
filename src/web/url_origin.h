// What the client judges and shows of a URL: whether two URLs reach the same server (a link taken
// from a reply is followed with the configured credentials only there), where a redirect leads,
// and the URL without its user information, the only form that may appear in a message.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry {

// Same scheme, host and port (default ports filled in, case ignored); false when either URL
// cannot be parsed or is relative.
bool SameOrigin(const std::string& a, const std::string& b);

// The reference (a Location value: absolute, or relative to base) as an absolute URL.
Result<std::string> ResolveReference(const std::string& base, const std::string& reference);

// Where the user information stands in the URL, its "@" included; begin == end when it has none.
struct UrlSpan {
  size_t begin = 0;
  size_t end = 0;
};
UrlSpan UserInfoSpan(std::string_view url);

// The URL with the user information ("user:password@") left out of its authority. Works on text
// that is no valid URL too, so that an error about a malformed URL cannot show a password.
std::string WithoutUserInfo(std::string_view url);

// The text with the user information left out of every "scheme://" URL in it.
std::string WithoutUserInfoInText(std::string_view text);

// "scheme://host:port" as the URL writes it, without user information, path or query.
std::string ServerOf(std::string_view url);

}  // namespace vantry
