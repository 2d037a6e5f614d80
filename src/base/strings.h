// Small text helpers shared by the whole program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

// Removes leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The value in double quotes with backslash escapes, the way Go's %q prints a string.
std::string Quote(std::string_view s);

// Number of UTF-8 code points; an invalid byte counts as one.
size_t RuneCount(std::string_view s);

// printf into a std::string. MinGW's own C99 printf does the formatting on Windows (the build
// defines __USE_MINGW_ANSI_STDIO), so formats are checked as GNU ones there too.
#if defined(__MINGW32__)
#define VANTRY_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define VANTRY_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif
std::string Format(const char* fmt, ...) VANTRY_PRINTF(1, 2);

}  // namespace vantry
