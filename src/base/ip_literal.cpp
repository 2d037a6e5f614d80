#include "base/ip_literal.h"

namespace vantry {

namespace {
std::optional<std::vector<uint8_t>> parseIPv4(std::string_view s) {
  std::vector<uint8_t> out;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    size_t digits = i - start;
    if (digits == 0 || value > 255) return std::nullopt;
    // A leading zero would read as octal to some parsers and as decimal to others.
    if (digits > 1 && s[start] == '0') return std::nullopt;
    out.push_back(uint8_t(value));
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<uint8_t>> parseIPv6(std::string_view s) {
  std::vector<uint8_t> ip(16, 0);
  int ellipsis = -1;  // byte offset where "::" stands
  size_t i = 0;       // bytes filled
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    size_t c = 0;
    int value = 0;
    while (c < s.size() && c < 4 && hexValue(s[c]) >= 0) value = value * 16 + hexValue(s[c++]);
    if (c == 0) return std::nullopt;
    if (c < s.size() && s[c] == '.') {
      // The embedded IPv4 part fills the last four bytes.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[i + size_t(k)] = (*v4)[size_t(k)];
      i += 4;
      s = {};
      break;
    }
    ip[i] = uint8_t(value >> 8);
    ip[i + 1] = uint8_t(value);
    i += 2;
    s.remove_prefix(c);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = int(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    size_t gap = 16 - i;
    for (int k = int(i) - 1; k >= ellipsis; --k) ip[size_t(k) + gap] = ip[size_t(k)];
    for (size_t k = size_t(ellipsis); k < size_t(ellipsis) + gap; ++k) ip[k] = 0;
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one group.
    return std::nullopt;
  }
  return ip;
}
}  // namespace

std::optional<std::vector<uint8_t>> ParseIpLiteral(std::string_view text) {
  for (char c : text) {
    if (c == '.') return parseIPv4(text);
    if (c == ':') return parseIPv6(text);
  }
  return std::nullopt;
}

}  // namespace vantry
