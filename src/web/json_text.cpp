#include "web/json_text.h"

#include <charconv>
#include <cstdlib>

namespace vantry {

std::string FormatDouble(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string sci(buf, end);
  if (sci == "inf" || sci == "-inf") return sci == "inf" ? "+Inf" : "-Inf";
  if (sci == "nan" || sci == "-nan") return "NaN";

  size_t e = sci.find('e');
  int exponent = std::atoi(sci.c_str() + e + 1);
  if (exponent < -4 || exponent >= 6) return sci;

  std::string sign = sci[0] == '-' ? "-" : "";
  std::string digits;
  for (size_t i = sign.size(); i < e; ++i)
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

std::string formatValue(const nlohmann::json& value, int depth) {
  if (depth > kMaxDepth && (value.is_array() || value.is_object())) return "...";
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return FormatDouble(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += " ";
        out += formatValue(value[i], depth + 1);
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
        out += k + ":" + formatValue(v, depth + 1);
      }
      return out + "]";
    }
    default:
      return "";
  }
}

}  // namespace

std::string FormatJsonValue(const nlohmann::json& value) { return formatValue(value, 0); }

}  // namespace vantry
