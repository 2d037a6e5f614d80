#include "utils/patterns.h"

#include <cstddef>

namespace vantry {

namespace {

const char kBadPattern[] = "syntax error in pattern";

// Matches one character class starting just after "[" in pattern; advances pos past "]".
// Returns -1 for a malformed class, else 1 on a match and 0 otherwise.
int matchClass(std::string_view pattern, size_t& pos, unsigned char byte) {
  bool negated = false;
  if (pos < pattern.size() && pattern[pos] == '^') {
    negated = true;
    ++pos;
  }
  bool matched = false;
  bool first = true;
  for (;;) {
    if (pos >= pattern.size()) return -1;
    if (pattern[pos] == ']' && !first) {
      ++pos;
      break;
    }
    first = false;
    auto readChar = [&](unsigned char& out) -> bool {
      if (pos >= pattern.size()) return false;
      char ch = pattern[pos];
      if (ch == '-' || ch == ']') return false;
      if (ch == '\\') {
        ++pos;
        if (pos >= pattern.size()) return false;
        ch = pattern[pos];
      }
      out = static_cast<unsigned char>(ch);
      ++pos;
      return true;
    };
    unsigned char lo = 0, hi = 0;
    if (!readChar(lo)) return -1;
    hi = lo;
    if (pos < pattern.size() && pattern[pos] == '-') {
      ++pos;
      if (!readChar(hi)) return -1;
    }
    if (lo <= byte && byte <= hi) matched = true;
  }
  return matched != negated ? 1 : 0;
}

// Whether the whole pattern is well formed.
bool validPattern(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size();) {
    char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 >= pattern.size()) return false;
      i += 2;
    } else if (ch == '[') {
      size_t pos = i + 1;
      if (matchClass(pattern, pos, 0) < 0) return false;
      i = pos;
    } else {
      ++i;
    }
  }
  return true;
}

bool matchFrom(std::string_view pattern, size_t pi, std::string_view name, size_t ni) {
  while (pi < pattern.size()) {
    char ch = pattern[pi];
    if (ch == '*') {
      while (pi < pattern.size() && pattern[pi] == '*') ++pi;
      for (size_t k = ni;; ++k) {
        if (matchFrom(pattern, pi, name, k)) return true;
        if (k >= name.size() || name[k] == '/') return false;
      }
    }
    if (ni >= name.size()) return false;
    unsigned char byte = static_cast<unsigned char>(name[ni]);
    if (ch == '?') {
      if (byte == '/') return false;
      ++pi;
    } else if (ch == '[') {
      size_t pos = pi + 1;
      if (byte == '/' || matchClass(pattern, pos, byte) != 1) return false;
      pi = pos;
    } else {
      if (ch == '\\') ++pi;
      if (static_cast<unsigned char>(pattern[pi]) != byte) return false;
      ++pi;
    }
    ++ni;
  }
  return ni == name.size();
}

}  // namespace

Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  if (!validPattern(pattern)) return Status::Error(kBadPattern);
  return matchFrom(pattern, 0, name, 0);
}

}  // namespace vantry
