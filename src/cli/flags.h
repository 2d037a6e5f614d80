// The option parser: one or two dashes, "=value", boolean forms, integers with base prefixes and
// underscores, and the exact messages operators see. Parsing stops at the first non-option; a
// leaf refuses what is left (RefuseArgs), the global options hand it on to the command tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry {

// One declared option as the usage listing shows it: its value type ("string", "int", "uint",
// "float"; empty for a boolean) and its default (empty when it is the type's zero value or hidden).
struct DeclaredFlag {
  std::string name;
  std::string type;
  std::string defaultValue;
  std::string usage;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(const std::string& name, std::string* target, std::string def, std::string usage = "");
  void Bool(const std::string& name, bool* target, bool def, std::string usage = "");
  void Int64(const std::string& name, int64_t* target, int64_t def, std::string usage = "");
  void Uint64(const std::string& name, uint64_t* target, uint64_t def, std::string usage = "");
  // A 32-bit signed integer option (range errors beyond 32 bits).
  void Int32(const std::string& name, int32_t* target, int32_t def, std::string usage = "");
  void Float64(const std::string& name, double* target, double def, std::string usage = "");

  // Called on a parse error (after the message) and for -h/-help.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses the arguments. On an error the message has been written to standard error and the
  // usage printer has run; the returned status carries the message ("flag: help requested" for
  // a help flag).
  Status Parse(const std::vector<std::string>& args);
  // The arguments that were not consumed.
  const std::vector<std::string>& Args() const { return rest_; }
  // After a successful Parse, refuses the arguments that were not consumed as the parser refuses
  // a bad option: "unexpected argument after the options: "x"" (or "arguments", each quoted),
  // then the usage printer.
  Status RefuseArgs();
  // Whether the option was given on the command line.
  bool IsSet(const std::string& name) const;

  // "Usage of NAME:" and the listing of every option, the default usage printer.
  std::string DefaultUsage() const;
  // Every declared option, in ascending order of name.
  std::vector<DeclaredFlag> Declared() const;
  const std::string& Name() const { return name_; }
  // Leaves the value of this option out of the default listing.
  void HideDefault(const std::string& name);
  // Shows this text as the option's default in the listing, for a value with a part that must
  // not be shown (the option's value itself is unchanged).
  void ShowDefaultAs(const std::string& name, std::string shown);

 private:
  enum class Kind { String, Bool, Int64, Uint64, Int32, Float64 };
  struct Flag {
    Kind kind;
    void* target;
    std::string usage;
    std::string defValue;  // as text, at declaration time
    bool hideDefault = false;
  };
  void define(const std::string& name, Kind kind, void* target, std::string usage, std::string def);
  Status setValue(Flag& f, const std::string& value);
  Status fail(const std::string& message);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::map<std::string, bool> actual_;
  std::function<void()> usage_;
  std::vector<std::string> rest_;
};

// Integer parsing with base prefixes (0x, 0o, 0b, leading 0), sign and underscores between digits.
// The error is "parse error" or "value out of range".
Result<int64_t> ParseInt(const std::string& s, int bits = 64);
Result<uint64_t> ParseUint(const std::string& s, int bits = 64);
Result<bool> ParseBool(const std::string& s);

}  // namespace vantry
