// Base64 in the standard alphabet with padding: basic authentication, Content-MD5, Azure's keys
// and signatures.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry {

std::string Base64Encode(std::string_view data);
// An error that names the first byte that is not base64 (or the length that cannot be).
Result<std::string> Base64Decode(std::string_view text);

}  // namespace vantry
