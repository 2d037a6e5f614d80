#include "base/percent_encoding.h"

#include "base/hex.h"

namespace vantry {

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
}  // namespace

std::string PercentEncode(std::string_view text, const PercentEncoding& encoding) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = encoding.onlyUnsafe ? c > 0x20 && c < 0x7F
                                          : unreserved(c) || encoding.alsoKeep.find(char(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(UpperHexDigit(c >> 4));
      out.push_back(UpperHexDigit(c));
    }
  }
  return out;
}

}  // namespace vantry
