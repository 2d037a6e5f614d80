// The manual page vantry-cli(1), in the man macros of roff.
#pragma once

#include <string>
#include <string_view>

#include "docgen/command_model.h"

namespace vantry::docgen {

// Text as roff shows it literally: backslashes and dashes escaped, a leading dot or apostrophe
// (which would start a request) made harmless, characters beyond ASCII written as \[uXXXX].
std::string RoffEscape(std::string_view text);

std::string ManPage(const CommandModel& model);

}  // namespace vantry::docgen
