// "/" paths of the backup subsystem and the names of the files it stores.
#pragma once

#include <string>
#include <string_view>

#include "cli/status.h"

namespace vantry {

// Paths of the backup subsystem use "/" as the only separator whatever the platform (the
// system's file functions accept it); backslashes are ordinary characters here.
namespace path {
// Lexical cleaning: repeated "/" collapsed, "." elements dropped, an element followed by ".."
// removed with it, ".." at the start of a rooted path dropped, no trailing "/"; "." when empty.
std::string clean(std::string_view p);
// a and b joined with one "/" and cleaned; an empty element is left out (join("", "") is "").
std::string join(std::string_view a, std::string_view b);
// The last element after trailing "/" are removed; "." for an empty path, "/" for slashes only.
std::string base(std::string_view p);
// Everything before the last element, cleaned; "." when p has no "/".
std::string dir(std::string_view p);
}  // namespace path

// True when base(path) begins with "chunk".
bool IsChunk(std::string_view path);

// A stored file's name that may be written into a local directory: not empty, ".", "..", and
// without a path separator of the platform (nor, on Windows, a drive colon).
Status CheckPlainFileName(std::string_view name);

}  // namespace vantry
