// Paths of the offline tools are joined with "/" and cleaned lexically on every platform, so that
// messages and file names look the same everywhere.
#pragma once

#include <string>
#include <string_view>

#include "cli/slash_path.h"

namespace vantry::dbformat {

inline std::string CleanPath(std::string_view path) { return CleanSlashPath(path); }
inline std::string JoinPath(std::string_view a, std::string_view b) { return JoinSlashPath(a, b); }

}  // namespace vantry::dbformat
