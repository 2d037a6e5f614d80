#include "config_generator/commands/nodeconfig.h"

#include <re2/re2.h>

#include "base/hex.h"
#include "base/strings.h"

namespace vantry {

namespace {

// The code point at s[i] and its length in bytes, or -1 for a byte that does not start a
// well-formed UTF-8 sequence (overlong forms and surrogates included).
std::pair<int32_t, size_t> decodeUtf8(std::string_view text, size_t index) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char byte2 = byte(index);
  if (byte2 < 0x80) return {byte2, 1};
  size_t len = byte2 >= 0xF0 ? 4 : byte2 >= 0xE0 ? 3 : byte2 >= 0xC0 ? 2 : 0;
  if (len == 0 || byte2 > 0xF4 || index + len > text.size()) return {-1, 1};
  int32_t cp = byte2 & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    if ((byte(index + k) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (byte(index + k) & 0x3F);
  }
  static const int32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

// Characters a YAML scalar on one line cannot hold as they are: the C0 and C1 controls (tab
// included), DEL, the line and paragraph separators, the byte-order mark and the two non-characters
// that YAML leaves out of its character set.
bool isControl(int32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE ||
         cp == 0xFFFF;
}

// Plain scalars that a YAML 1.1 or 1.2 reader takes for something else than a string: null,
// booleans, numbers in every notation, timestamps, and the 1.1 "=" and "<<" keys.
bool readsAsAnotherType(const std::string& item) {
  // Bytes, not UTF-8: the value's other characters play no part in these forms.
  static const RE2::Options bytes = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }();
  static const RE2 other(
      "~|null|Null|NULL"
      "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|[-+]?0b[01_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
      "|[-+]?[0-9]+|0o[0-7]+"
      "|[-+]?[0-9][0-9_]*\\.[0-9_]*([eE][-+][0-9]+)?|\\.[0-9_]+([eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{2}-[0-9]{2}"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ ]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?([ ]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?"
      "|=|<<",
      bytes);
  // A plain decimal integer comes back as the same number written the same way.
  static const RE2 decimal("0|-?[1-9][0-9]*", bytes);
  return RE2::FullMatch(item, other) && !RE2::FullMatch(item, decimal);
}

bool needsQuotes(std::string_view value) {
  if (value.empty()) return true;
  if (value.front() == ' ' || value.back() == ' ') return true;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(value.front()) != std::string_view::npos) return true;
  // ": " and a final ":" start a mapping, " #" a comment.
  if (value.find(": ") != std::string_view::npos || value.back() == ':' || value.find(" #") != std::string_view::npos)
    return true;
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return readsAsAnotherType(std::string(value));
}

}  // namespace

Status CheckConfigValue(std::string_view option, std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    auto [cp, len] = decodeUtf8(value, i);
    if (cp < 0) return Status::Error(Format("-%.*s is not valid UTF-8: %s", int(option.size()), option.data(),
                                            Quote(value).c_str()));
    if (isControl(cp))
      return Status::Error(Format("-%.*s must not contain line breaks or other control characters: %s",
                                  int(option.size()), option.data(), Quote(value).c_str()));
    i += len;
  }
  return Status::Ok();
}

std::string YamlScalar(std::string_view value) {
  if (!needsQuotes(value)) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out.push_back(LowerHexDigit(unsigned(b) >> 4));
      out.push_back(LowerHexDigit(unsigned(b)));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string NodeConfig::Format() const {
  std::string out;
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + ": " + YamlScalar(value) + "\n";
  };
  auto number = [&](const char* key, int64_t value) {
    if (value > 0) out += std::string(key) + ": " + std::to_string(value) + "\n";
  };
  out += "ClusterSize: " + std::to_string(ClusterSize) + "\n";
  out += std::string("DiscoverViaDns: ") + (DiscoverViaDns ? "true" : "false") + "\n";
  text("ClusterDns", ClusterDns);
  text("GossipSeed", GossipSeed);
  number("GossipIntervalMs", GossipIntervalMs);
  number("GossipTimeoutMs", GossipTimeoutMs);
  text("IntIp", IntIp);
  text("ExtIp", ExtIp);
  number("IntTcpHeartbeatTimeout", IntTcpHeartbeatTimeout);
  number("IntTcpHeartbeatInterval", IntTcpHeartbeatInterval);
  number("ExtTcpHeartbeatTimeout", ExtTcpHeartbeatTimeout);
  number("ExtTcpHeartbeatInterval", ExtTcpHeartbeatInterval);
  text("Db", Db);
  text("Index", Index);
  text("Log", Log);
  std::string level = ToLower(RunProjections);
  if (level == "none" || level == "system" || level == "all") out += "RunProjections: " + RunProjections + "\n";
  return out;
}

}  // namespace vantry
