// Shell-style name patterns.
#pragma once

#include <string_view>

#include "base/status.h"

namespace vantry {

// Shell-style match of the whole name: "*" any run of characters but "/", "?" one such
// character, "[...]" one character of a class ("^" negates, "a-z" ranges), "\" escapes the next
// character. A malformed pattern is the error "syntax error in pattern", whatever the name.
Result<bool> MatchPattern(std::string_view pattern, std::string_view name);

}  // namespace vantry
