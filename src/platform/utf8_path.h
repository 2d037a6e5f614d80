// Paths of the standard library from and to the UTF-8 text the program speaks. A path made from
// a plain string takes the system's narrow encoding, which on Windows is the ANSI code page, so
// names outside it would be mangled; these keep every character on both systems.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantry::platform {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

// The same with forward slashes for separators, whatever the system's own.
inline std::string GenericUtf8FromPath(const std::filesystem::path& path) {
  std::u8string u = path.generic_u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace vantry::platform
