#include "web/json_text.h"

#include <charconv>
#include <vector>

#include "cli/strings.h"

namespace vantry {

std::string JsonQuote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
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
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string GoFloat(double value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, size_t(result.ptr - buf));  // "-1.2345e+07": shortest digits
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  if (e == std::string_view::npos) return sign + std::string(sci);  // inf or nan, not in JSON
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  int nd = int(digits.size());
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (nd > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    return out + std::to_string(a);
  }
  int dp = exp + 1;  // digits before the decimal point
  if (dp <= 0) return sign + "0." + std::string(size_t(-dp), '0') + digits;
  if (dp >= nd) return sign + digits + std::string(size_t(dp - nd), '0');
  return sign + digits.substr(0, size_t(dp)) + "." + digits.substr(size_t(dp));
}

namespace {

std::string scalarText(const nlohmann::json& value, bool s) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean: {
      std::string b = value.get<bool>() ? "true" : "false";
      return s ? "%!s(bool=" + b + ")" : b;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      std::string f = GoFloat(value.get<double>());
      return s ? "%!s(float64=" + f + ")" : f;
    }
    default:
      return s ? "%!s(<nil>)" : "<nil>";
  }
}

}  // namespace

// Iterative, so that a reply nested ever so deeply cannot exhaust the stack.
std::string GoText(const nlohmann::json& value, char verb) {
  struct Frame {
    nlohmann::json::const_iterator it, end;
    bool object;
    bool first = true;
  };
  bool s = verb == 's';
  std::string out;
  std::vector<Frame> open;
  auto emit = [&](const nlohmann::json& v) {
    if (v.is_array() || v.is_object()) {
      out += v.is_object() ? "map[" : "[";
      open.push_back({v.cbegin(), v.cend(), v.is_object()});
    } else {
      out += scalarText(v, s);
    }
  };
  emit(value);
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.it == f.end) {
      out.push_back(']');
      open.pop_back();
      continue;
    }
    if (!f.first) out.push_back(' ');
    f.first = false;
    if (f.object) out += f.it.key() + ":";
    const nlohmann::json& element = *f.it;
    ++f.it;
    emit(element);  // may grow `open`; f is not used after this
  }
  return out;
}

std::string GoMemberText(const nlohmann::json& object, const std::string& member, char verb) {
  auto it = object.find(member);
  return it == object.end() ? GoText(nullptr, verb) : GoText(*it, verb);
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
