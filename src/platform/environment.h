// The process's environment, in UTF-8 on every system.
#pragma once

#include <optional>
#include <string>

namespace vantry::platform {

// The variable's value, or nothing where it is not set. On Windows it comes from the wide
// environment: the narrow one holds values in the ANSI code page, which mangles every name or
// path outside it.
std::optional<std::string> GetEnv(const std::string& name);

}  // namespace vantry::platform
