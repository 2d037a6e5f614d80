#include "base/strings.h"

#include <cstdarg>
#include <cstdio>

#include "base/hex.h"

namespace vantry {

namespace {
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or -1 and 1 when invalid.
std::pair<int32_t, size_t> decodeRune(std::string_view text, size_t index) {
  unsigned char byte = text[index];
  if (byte < 0x80) return {byte, 1};
  size_t len = 0;
  int32_t cp = 0;
  int32_t min = 0;
  if ((byte & 0xE0) == 0xC0) {
    len = 2;
    cp = byte & 0x1F;
    min = 0x80;
  } else if ((byte & 0xF0) == 0xE0) {
    len = 3;
    cp = byte & 0x0F;
    min = 0x800;
  } else if ((byte & 0xF8) == 0xF0) {
    len = 4;
    cp = byte & 0x07;
    min = 0x10000;
  } else
    return {-1, 1};
  if (index + len > text.size()) return {-1, 1};
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = text[index + k];
    if ((cc & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

bool isPrintRune(int32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0xA0) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  return true;
}
}  // namespace

std::string TrimSpace(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && isSpace(s[begin])) ++begin;
  while (end > begin && isSpace(s[end - 1])) --end;
  return std::string(s.substr(begin, end - begin));
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos || sep.empty()) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = decodeRune(text, i);
    if (cp < 0) {
      unsigned char byte = text[i];
      out += "\\x";
      out += LowerHexDigit(unsigned(byte) >> 4);
      out += LowerHexDigit(unsigned(byte));
      i += 1;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintRune(cp)) {
          out.append(text.substr(i, len));
        } else if (cp < 0x80) {
          out += "\\x";
          out += LowerHexDigit(unsigned(cp) >> 4);
          out += LowerHexDigit(unsigned(cp));
        } else if (cp < 0x10000) {
          out += Format("\\u%04x", unsigned(cp));
        } else {
          out += Format("\\U%08x", unsigned(cp));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t runes = 0;
  for (size_t i = 0; i < s.size(); ++runes) i += decodeRune(s, i).second;
  return runes;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int count = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (count > 0) {
    out.resize(size_t(count) + 1);
    vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(size_t(count));
  }
  va_end(ap2);
  return out;
}

}  // namespace vantry
