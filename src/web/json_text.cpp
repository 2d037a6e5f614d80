#include "web/json_text.h"

#include <charconv>
#include <cstdlib>

#include "base/hex.h"
#include "base/strings.h"

namespace vantry {

std::string FormatDouble(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string sci(buf, end);
  if (sci == "inf" || sci == "-inf") return sci == "inf" ? "+Inf" : "-Inf";
  if (sci == "nan" || sci == "-nan") return "NaN";

  size_t end2 = sci.find('e');
  int exponent = std::atoi(sci.c_str() + end2 + 1);
  if (exponent < -4 || exponent >= 6) return sci;

  std::string sign = sci[0] == '-' ? "-" : "";
  std::string digits;
  for (size_t i = sign.size(); i < end2; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  if (exponent < 0) return sign + "0." + std::string(size_t(-exponent - 1), '0') + digits;
  size_t whole = size_t(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0');
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

namespace {

// Replies nest arrays and objects as deep as they like; past this depth the rest is elided so
// that printing cannot exhaust the stack.
constexpr int kMaxDepth = 100;

std::string formatValue(const nlohmann::json& value, int depth, bool stringVerb) {
  if (depth > kMaxDepth && (value.is_array() || value.is_object())) return "...";
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return stringVerb ? "%!s(<nil>)" : "<nil>";
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean: {
      std::string word = value.get<bool>() ? "true" : "false";
      return stringVerb ? "%!s(bool=" + word + ")" : word;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return stringVerb ? "%!s(float64=" + FormatDouble(value.get<double>()) + ")" : FormatDouble(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += " ";
        out += formatValue(value[i], depth + 1, stringVerb);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      // nlohmann keeps object members sorted by key.
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += " ";
        first = false;
        out += k + ":" + formatValue(v, depth + 1, stringVerb);
      }
      return out + "]";
    }
    default:
      return "";
  }
}

}  // namespace

std::string FormatJsonValue(const nlohmann::json& value) { return formatValue(value, 0, false); }

std::string FormatJsonStringVerb(const nlohmann::json& value) { return formatValue(value, 0, true); }

std::string FormatJsonMemberStringVerb(const nlohmann::json& object, const std::string& member) {
  auto it = object.find(member);
  return formatValue(it == object.end() ? nlohmann::json() : *it, 0, true);
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(LowerHexDigit(unsigned(c) >> 4));
          out.push_back(LowerHexDigit(unsigned(c)));
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

const nlohmann::ordered_json* FindMemberAnyCase(const nlohmann::ordered_json& object, std::string_view name,
                                                nlohmann::json::value_t type) {
  if (!object.is_object()) return nullptr;
  const nlohmann::ordered_json* found = nullptr;
  for (const auto& [key, value] : object.items())
    if (value.type() == type && ToLower(key) == ToLower(name)) found = &value;
  return found;
}

}  // namespace vantry
