// Lexical forward-slash paths: the shortest equivalent path by rules alone, without asking the
// file system (so a ".." after a symbolic link is resolved textually).
#pragma once

#include <string>
#include <string_view>

namespace vantry {

// Collapses repeated slashes, drops "." elements, resolves ".." against the element before it
// (a rooted path stays at "/"), and removes a trailing slash. An empty result is ".".
// Backslashes are ordinary characters.
std::string CleanSlashPath(std::string_view path);

// The directory and the name joined with "/" and cleaned; an empty directory gives the name alone.
std::string JoinSlashPath(std::string_view dir, std::string_view name);

}  // namespace vantry
