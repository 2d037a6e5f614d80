// Paths of the offline tools are joined with "/" and cleaned lexically on every platform, so that
// messages and file names look the same everywhere.
#pragma once

#include <string>
#include <string_view>

namespace vantry::dbformat {

// Collapses repeated "/", drops "." elements, removes an element followed by ".." (".." at the
// start of a relative path is kept, at the root it is dropped) and any trailing "/". The empty
// path cleans to ".".
std::string CleanPath(std::string_view path);
// a and b joined with one "/", then cleaned; an empty side is left out.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace vantry::dbformat
