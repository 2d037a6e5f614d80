// The command tree as the manual page and the shell completions describe it, read from the
// program's own tables: the top-level table, each group's leaf table, each leaf's declared
// option set and help text.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace vantry::docgen {

// What follows an option on the command line.
enum class ValueKind {
  None,           // a switch
  Text,           // a value that is not a local path
  Directory,      // a local directory
  File,           // a local file
  FileReference,  // a text, or "@" and a local file holding it
  Choice,         // one of a few words (OptionDoc::choices)
};

struct OptionDoc {
  std::string name;
  std::string type;          // "string", "int", "uint", "float"; empty for a switch
  std::string usage;         // as the help text shows it
  std::string defaultValue;  // the declared default, when the usage text does not give one
  ValueKind value = ValueKind::None;
  std::vector<std::string> choices{};  // the words of a Choice, in the order the command gives them
};

// One line of a leaf's help text, after its usage line.
struct HelpLine {
  enum class Kind { Text, Blank, Heading, Option };
  Kind kind = Kind::Text;
  std::string text;   // the line, the heading without its colon, or the option's name
  std::string usage;  // an option line's text after the option

  bool operator==(const HelpLine&) const = default;
};

struct LeafDoc {
  std::string word;
  std::string synopsis;
  std::vector<HelpLine> help;
  std::vector<OptionDoc> options;  // ascending by name
};

struct GroupDoc {
  std::string word;
  std::string synopsis;
  std::vector<LeafDoc> leaves;  // ascending by command word
};

struct CommandModel {
  std::string version;
  // The dispatcher's version and help flags, then the global options in ascending order.
  std::vector<OptionDoc> globals;
  std::vector<GroupDoc> groups;  // in the order of the top-level table
};

// Reads the whole tree. Fails when a leaf declares no option set, or when a name could not be
// written into a shell script as a bare word.
Result<CommandModel> BuildCommandModel();

// Splits a help text into its lines: the first "Usage:" line is dropped, an option line is one
// whose first word is a dash or two and one of the given names, a heading is a line that ends in
// "Options" or "Options:". Leading, trailing and repeated blank lines are dropped.
std::vector<HelpLine> SplitHelp(const std::string& help, const std::vector<std::string>& optionNames);

// How completion treats the option's value (the table of options that take local paths).
ValueKind ValueKindOf(const std::string& group, const std::string& leaf, const std::string& option, bool takesValue);

struct PathOption {
  const char* group;
  const char* leaf;
  const char* option;
  ValueKind kind;
};
// Every option whose value is a local path, by group and leaf.
const std::vector<PathOption>& PathOptions();

struct ChoiceOption {
  const char* group;
  const char* leaf;
  const char* option;
  std::vector<std::string> values;
};
// Every option whose value is one of a few words, with the words from the command's own table.
const std::vector<ChoiceOption>& ChoiceOptions();

}  // namespace vantry::docgen
