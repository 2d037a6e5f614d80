#include "base/ip_literal.h"

namespace vantry {

namespace {
std::optional<std::vector<uint8_t>> parseIPv4(std::string_view text) {
  std::vector<uint8_t> out;
  size_t index = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (index >= text.size() || text[index] != '.') return std::nullopt;
      ++index;
    }
    size_t start = index;
    int value = 0;
    while (index < text.size() && text[index] >= '0' && text[index] <= '9' && index - start < 3)
      value = value * 10 + (text[index++] - '0');
    size_t digits = index - start;
    if (digits == 0 || value > 255) return std::nullopt;
    // A leading zero would read as octal to some parsers and as decimal to others.
    if (digits > 1 && text[start] == '0') return std::nullopt;
    out.push_back(uint8_t(value));
  }
  if (index != text.size()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<uint8_t>> parseIPv6(std::string_view text) {
  std::vector<uint8_t> ip(16, 0);
  int ellipsis = -1;  // byte offset where "::" stands
  size_t index = 0;   // bytes filled
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty()) return ip;
  }
  while (index < 16) {
    size_t count = 0;
    int value = 0;
    while (count < text.size() && count < 4 && hexValue(text[count]) >= 0) value = value * 16 + hexValue(text[count++]);
    if (count == 0) return std::nullopt;
    if (count < text.size() && text[count] == '.') {
      // The embedded IPv4 part fills the last four bytes.
      if ((ellipsis < 0 && index != 12) || index + 4 > 16) return std::nullopt;
      auto v4 = parseIPv4(text);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[index + size_t(k)] = (*v4)[size_t(k)];
      index += 4;
      text = {};
      break;
    }
    ip[index] = uint8_t(value >> 8);
    ip[index + 1] = uint8_t(value);
    index += 2;
    text.remove_prefix(count);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return std::nullopt;
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = int(index);
      text.remove_prefix(1);
      if (text.empty()) break;
    }
  }
  if (!text.empty()) return std::nullopt;
  if (index < 16) {
    if (ellipsis < 0) return std::nullopt;
    size_t gap = 16 - index;
    for (int k = int(index) - 1; k >= ellipsis; --k) ip[size_t(k) + gap] = ip[size_t(k)];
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
