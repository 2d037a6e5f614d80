#include "cli/flags.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/strings.h"
#include "platform/console.h"

namespace vantry {

namespace {
const char* kParseError = "parse error";
const char* kRangeError = "value out of range";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Underscores may only separate digits (or follow a base prefix).
bool underscoreOK(std::string_view text) {
  char saw = '^';
  size_t index = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text = text.substr(1);
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' && (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    index = 2;
    saw = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; index < text.size(); ++index) {
    char c = text[index];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

std::string formatDouble(double number) {
  // Shortest text that reads back as the same value, exponent form for large and small values.
  if (number == 0) return std::signbit(number) ? "-0" : "0";
  for (int prec = 1; prec <= 17; ++prec) {
    std::string text = Format("%.*g", prec, number);
    if (std::strtod(text.c_str(), nullptr) == number) return text;
  }
  return Format("%.17g", number);
}
}  // namespace

Result<uint64_t> ParseUint(const std::string& s0, int bits) {
  if (s0.empty()) return Status::Error(kParseError);
  std::string_view text = s0;
  int base = 10;
  if (text[0] == '0') {
    if (text.size() >= 3 && lower(text[1]) == 'b') {
      base = 2;
      text = text.substr(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'o') {
      base = 8;
      text = text.substr(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'x') {
      base = 16;
      text = text.substr(2);
    } else {
      base = 8;
      text = text.substr(1);
    }
  }
  uint64_t maxVal = bits >= 64 ? UINT64_MAX : ((uint64_t(1) << bits) - 1);
  uint64_t cutoff = UINT64_MAX / uint64_t(base) + 1;
  uint64_t count = 0;
  bool underscores = false;
  for (char c : text) {
    int d;
    if (c == '_') { underscores = true; continue; }
    if (c >= '0' && c <= '9') d = c - '0';
    else if (lower(c) >= 'a' && lower(c) <= 'z') d = lower(c) - 'a' + 10;
    else return Status::Error(kParseError);
    if (d >= base) return Status::Error(kParseError);
    if (count >= cutoff) return Status::Error(kRangeError);
    count *= uint64_t(base);
    uint64_t n1 = count + uint64_t(d);
    if (n1 < count || n1 > maxVal) return Status::Error(kRangeError);
    count = n1;
  }
  if (underscores && !underscoreOK(s0)) return Status::Error(kParseError);
  return count;
}

Result<int64_t> ParseInt(const std::string& s0, int bits) {
  if (s0.empty()) return Status::Error(kParseError);
  std::string text = s0;
  bool neg = false;
  if (text[0] == '+')
    text = text.substr(1);
  else if (text[0] == '-') {
    neg = true;
    text = text.substr(1);
  }
  auto un = ParseUint(text, 64);
  // Not a number, or out of range, as the digits alone tell.
  if (!un.ok()) return un.status();
  // A sign may not be followed by a second one.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return Status::Error(kParseError);
  uint64_t cutoff = uint64_t(1) << (bits - 1);
  if (!neg && *un >= cutoff) return Status::Error(kRangeError);
  if (neg && *un > cutoff) return Status::Error(kRangeError);
  return neg ? int64_t(0 - *un) : int64_t(*un);
}

Result<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Status::Error(kParseError);
}

void FlagSet::define(const std::string& name, Kind kind, void* target, std::string usage, std::string def) {
  flags_[name] = Flag{kind, target, std::move(usage), std::move(def)};
}

void FlagSet::String(const std::string& name, std::string* target, std::string def, std::string usage) {
  *target = def;
  define(name, Kind::String, target, std::move(usage), def);
}
void FlagSet::Bool(const std::string& name, bool* target, bool def, std::string usage) {
  *target = def;
  define(name, Kind::Bool, target, std::move(usage), def ? "true" : "false");
}
void FlagSet::Int64(const std::string& name, int64_t* target, int64_t def, std::string usage) {
  *target = def;
  define(name, Kind::Int64, target, std::move(usage), std::to_string(def));
}
void FlagSet::Uint64(const std::string& name, uint64_t* target, uint64_t def, std::string usage) {
  *target = def;
  define(name, Kind::Uint64, target, std::move(usage), std::to_string(def));
}
void FlagSet::Int32(const std::string& name, int32_t* target, int32_t def, std::string usage) {
  *target = def;
  define(name, Kind::Int32, target, std::move(usage), std::to_string(def));
}
void FlagSet::Float64(const std::string& name, double* target, double def, std::string usage) {
  *target = def;
  define(name, Kind::Float64, target, std::move(usage), formatDouble(def));
}

void FlagSet::HideDefault(const std::string& name) {
  auto it = flags_.find(name);
  if (it != flags_.end()) it->second.hideDefault = true;
}

void FlagSet::ShowDefaultAs(const std::string& name, std::string shown) {
  auto it = flags_.find(name);
  if (it != flags_.end()) it->second.defValue = std::move(shown);
}

bool FlagSet::IsSet(const std::string& name) const { return actual_.count(name) > 0; }

Status FlagSet::setValue(Flag& flag, const std::string& value) {
  switch (flag.kind) {
    case Kind::String: *static_cast<std::string*>(flag.target) = value; return Status::Ok();
    case Kind::Bool: {
      auto parsed = ParseBool(value);
      if (!parsed.ok()) return parsed.status();
      *static_cast<bool*>(flag.target) = *parsed;
      return Status::Ok();
    }
    case Kind::Int64: {
      auto parsed = ParseInt(value, 64);
      if (!parsed.ok()) return parsed.status();
      *static_cast<int64_t*>(flag.target) = *parsed;
      return Status::Ok();
    }
    case Kind::Int32: {
      auto parsed = ParseInt(value, 32);
      if (!parsed.ok()) return parsed.status();
      *static_cast<int32_t*>(flag.target) = int32_t(*parsed);
      return Status::Ok();
    }
    case Kind::Uint64: {
      auto parsed = ParseUint(value, 64);
      if (!parsed.ok()) return parsed.status();
      *static_cast<uint64_t*>(flag.target) = *parsed;
      return Status::Ok();
    }
    case Kind::Float64: {
      std::string text;
      for (char c : value)
        if (c != '_') text.push_back(c);
      if (text.empty() || TrimSpace(text) != text) return Status::Error(kParseError);
      errno = 0;
      char* end = nullptr;
      double number = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size()) return Status::Error(kParseError);
      if (errno == ERANGE && std::isinf(number)) return Status::Error(kRangeError);
      *static_cast<double*>(flag.target) = number;
      return Status::Ok();
    }
  }
  return Status::Ok();
}

Status FlagSet::fail(const std::string& message) {
  std::string line = message + "\n";
  platform::WriteAll(platform::Stream::Err, line);
  if (usage_) usage_();
  else platform::WriteAll(platform::Stream::Err, DefaultUsage());
  return Status::Error(message);
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t index = 0;
  rest_.clear();
  while (index < args.size()) {
    const std::string& text = args[index];
    if (text.size() < 2 || text[0] != '-') break;
    size_t minuses = 1;
    if (text[1] == '-') {
      minuses = 2;
      if (text.size() == 2) {  // "--" ends the options and is consumed
        ++index;
        break;
      }
    }
    std::string name = text.substr(minuses);
    ++index;
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rest_.assign(args.begin() + long(index), args.end());
      return fail("bad flag syntax: " + text);
    }
    bool hasValue = false;
    std::string value;
    size_t eq = name.find('=', 1);
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name = name.substr(0, eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      rest_.assign(args.begin() + long(index), args.end());
      if (name == "help" || name == "h") {
        if (usage_) usage_();
        else platform::WriteAll(platform::Stream::Err, DefaultUsage());
        return Status::Error("flag: help requested");
      }
      return fail("flag provided but not defined: -" + name);
    }
    Flag& flag2 = it->second;
    if (flag2.kind == Kind::Bool) {
      if (hasValue) {
        if (!setValue(flag2, value).ok()) {
          rest_.assign(args.begin() + long(index), args.end());
          return fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
        }
      } else {
        (void)setValue(flag2, "true");
      }
    } else {
      if (!hasValue && index < args.size()) {
        value = args[index++];
        hasValue = true;
      }
      if (!hasValue) {
        rest_.clear();
        return fail("flag needs an argument: -" + name);
      }
      Status st = setValue(flag2, value);
      if (!st.ok()) {
        rest_.assign(args.begin() + long(index), args.end());
        return fail("invalid value " + Quote(value) + " for flag -" + name + ": " + st.message());
      }
    }
    actual_[name] = true;
  }
  rest_.assign(args.begin() + long(index), args.end());
  return Status::Ok();
}

Status FlagSet::RefuseArgs() {
  if (rest_.empty()) return Status::Ok();
  std::string words;
  for (const auto& word : rest_) words += " " + Quote(word);
  return fail(std::string(rest_.size() == 1 ? "unexpected argument" : "unexpected arguments") + " after the options:" +
              words);
}

std::vector<DeclaredFlag> FlagSet::Declared() const {
  std::vector<DeclaredFlag> out;
  for (const auto& [name, f] : flags_) {
    DeclaredFlag d{name, "", "", f.usage};
    switch (f.kind) {
      case Kind::String: d.type = "string"; break;
      case Kind::Bool: break;
      case Kind::Int64: case Kind::Int32: d.type = "int"; break;
      case Kind::Uint64: d.type = "uint"; break;
      case Kind::Float64: d.type = "float"; break;
    }
    bool zero = f.kind == Kind::String ? f.defValue.empty()
                : f.kind == Kind::Bool ? f.defValue == "false"
                                       : f.defValue == "0";
    if (!zero && !f.hideDefault) d.defaultValue = f.defValue;
    out.push_back(std::move(d));
  }
  return out;
}

std::string FlagSet::DefaultUsage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const DeclaredFlag& f : Declared()) {
    std::string line = "  -" + f.name;
    if (!f.type.empty()) line += " " + f.type;
    if (line.size() <= 4) line += "\t";
    else line += "\n    \t";
    std::string usage = f.usage;
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) usage.replace(p, 1, "\n    \t");
    line += usage;
    if (!f.defaultValue.empty()) {
      if (f.type == "string") line += " (default " + Quote(f.defaultValue) + ")";
      else line += " (default " + f.defaultValue + ")";
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace vantry
