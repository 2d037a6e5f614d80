// IP address literals: IPv4 in dotted decimal and IPv6 in its textual forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantry {

// The address bytes (4 for IPv4, 16 for IPv6), or nothing when the text is not exactly one
// address. IPv4 parts are decimal without leading zeros; IPv6 takes "::" once, groups of up to
// four hexadecimal digits and a trailing dotted IPv4 part; zones ("%eth0") and white space are
// refused.
std::optional<std::vector<uint8_t>> ParseIpLiteral(std::string_view text);

}  // namespace vantry
