// Whether two URLs reach the same server, so that a link taken from a reply can be followed
// with the configured credentials.
#pragma once

#include <string>

namespace vantry {

// Same scheme, host and port (default ports filled in, case ignored); false when either URL
// cannot be parsed or is relative.
bool SameOrigin(const std::string& a, const std::string& b);

}  // namespace vantry
