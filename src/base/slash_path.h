// Lexical forward-slash paths, the one path form of the backup subsystem, the offline tools and
// the generators: "/" is the only separator whatever the platform (the system's file functions
// accept it), backslashes are ordinary characters, and nothing asks the file system (a ".."
// after a symbolic link is resolved textually).
#pragma once

#include <string>
#include <string_view>

namespace vantry {

namespace path {
// The shortest equivalent path by rules alone: repeated "/" collapsed, "." elements dropped, an
// element followed by ".." removed with it, ".." at the start of a rooted path dropped (leading
// ".." of a relative path kept), no trailing "/"; "." when the result is empty.
std::string clean(std::string_view p);
// a and b joined with one "/" and cleaned; an empty a gives b alone, cleaned.
std::string join(std::string_view a, std::string_view b);
// The last element, trailing "/" removed first; "." for an empty path, "/" for slashes only.
std::string base(std::string_view p);
// Everything before the last element, cleaned; "." when p has no "/".
std::string dir(std::string_view p);
}  // namespace path

// A name that stays in the directory it is written into: not empty, "." or "..", without a NUL
// (which would end it early) and without any of the separators given.
bool IsPlainFileName(std::string_view name, std::string_view separators = "/");

}  // namespace vantry
