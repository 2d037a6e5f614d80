#include "docgen/command_model.h"

#include <algorithm>
#include <memory>

#include "cli/command.h"
#include "base/strings.h"
#include "cli/ui.h"
#include "command_tree.h"
#include "config_generator/commands/create_config.h"
#include "encryption/commands/generate_master_key.h"
#include "projection/commands/new.h"

namespace vantry::docgen {
namespace {

// Names go into the completion scripts unquoted, so only these characters may appear in them.
bool isBareWord(const std::string& s) {
  if (s.empty() || s.front() == '-') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The line without leading and trailing white space, each run of spaces and tabs inside it one
// space: help texts align their columns with both.
std::string collapseSpaces(const std::string& raw) {
  std::string out;
  for (char c : TrimSpace(raw)) {
    bool space = c == ' ' || c == '\t';
    if (space && !out.empty() && out.back() == ' ') continue;
    out += space ? ' ' : c;
  }
  return out;
}

bool isHeading(const std::string& line) { return EndsWith(line, "Options") || EndsWith(line, "Options:"); }

// The console handed to the leaves; a leaf that hands over its option set writes nothing to it.
class SilentUi : public Ui {
 public:
  void Output(std::string_view) override {}
  void Info(std::string_view) override {}
  void Warn(std::string_view) override {}
  void Error(std::string_view) override {}
  Result<std::string> Ask(std::string_view) override { return Status::Error("EOF"); }
};

Result<LeafDoc> describeLeaf(const std::string& group, const LeafEntry& entry, Ui& console, const Config& config) {
  std::unique_ptr<Command> leaf = entry.factory(console, config);
  OptionSetCapture capture;
  (void)leaf->Run({});
  if (!capture.Captured()) return Status::Error(group + " " + entry.word + " declared no option set");

  LeafDoc doc{entry.word, leaf->Synopsis(), {}, {}};
  std::vector<std::string> names;
  for (const DeclaredFlag& f : capture.Options()) names.push_back(f.name);
  doc.help = SplitHelp(leaf->Help(), names);
  for (const DeclaredFlag& f : capture.Options()) {
    if (!isBareWord(f.name)) return Status::Error(group + " " + entry.word + ": option name " + Quote(f.name));
    OptionDoc o{f.name, f.type, f.usage, "", ValueKindOf(group, entry.word, f.name, !f.type.empty())};
    for (const ChoiceOption& c : ChoiceOptions()) {
      if (group != c.group || entry.word != c.leaf || f.name != c.option) continue;
      for (const std::string& v : c.values)
        if (!isBareWord(v)) return Status::Error(group + " " + entry.word + ": value " + Quote(v) + " of -" + f.name);
      o.value = ValueKind::Choice;
      o.choices = c.values;
    }
    auto line = std::find_if(doc.help.begin(), doc.help.end(), [&](const HelpLine& l) {
      return l.kind == HelpLine::Kind::Option && l.text == f.name;
    });
    if (line != doc.help.end()) o.usage = line->usage;
    // Most usage texts give the default in their own words ("default: 5 years" for a declared 0).
    if (ToLower(o.usage).find("default") == std::string::npos) o.defaultValue = f.defaultValue;
    // An option the help text leaves out still gets a line of its own.
    if (line == doc.help.end()) doc.help.push_back({HelpLine::Kind::Option, o.name, o.usage});
    doc.options.push_back(std::move(o));
  }
  return doc;
}

}  // namespace

std::vector<HelpLine> SplitHelp(const std::string& help, const std::vector<std::string>& optionNames) {
  std::vector<HelpLine> out;
  bool first = true;
  for (const std::string& raw : Split(help, "\n")) {
    std::string line = collapseSpaces(raw);
    if (line.empty()) {
      if (!out.empty() && out.back().kind != HelpLine::Kind::Blank) out.push_back({HelpLine::Kind::Blank, "", ""});
      continue;
    }
    bool wasFirst = first;
    first = false;
    if (wasFirst && StartsWith(line, "Usage:")) continue;
    if (line.front() == '-') {
      size_t end = line.find(' ');
      std::string word = line.substr(0, end);
      std::string name = word.substr(StartsWith(word, "--") ? 2 : 1);
      if (std::find(optionNames.begin(), optionNames.end(), name) != optionNames.end()) {
        out.push_back({HelpLine::Kind::Option, name, end == std::string::npos ? "" : line.substr(end + 1)});
        continue;
      }
    }
    if (isHeading(line)) {
      if (line.back() == ':') line.pop_back();
      out.push_back({HelpLine::Kind::Heading, line, ""});
      continue;
    }
    out.push_back({HelpLine::Kind::Text, line, ""});
  }
  if (!out.empty() && out.back().kind == HelpLine::Kind::Blank) out.pop_back();
  return out;
}

const std::vector<PathOption>& PathOptions() {
  static const std::vector<PathOption> table = {
      {"admin", "azure_backup", "databasesource", ValueKind::Directory},
      {"admin", "azure_backup", "indexsource", ValueKind::Directory},
      {"admin", "azure_backup", "storageaccountkey", ValueKind::FileReference},
      {"admin", "azure_restore", "databasesource", ValueKind::Directory},
      {"admin", "azure_restore", "indexsource", ValueKind::Directory},
      {"admin", "azure_restore", "storageaccountkey", ValueKind::FileReference},
      {"admin", "azure_verify", "storageaccountkey", ValueKind::FileReference},
      {"admin", "backup", "databasedestination", ValueKind::Directory},
      {"admin", "backup", "databasesource", ValueKind::Directory},
      {"admin", "backup", "indexdestination", ValueKind::Directory},
      {"admin", "backup", "indexsource", ValueKind::Directory},
      {"admin", "db_stats", "databasepath", ValueKind::Directory},
      {"admin", "restore", "databasedestination", ValueKind::Directory},
      {"admin", "restore", "databasesource", ValueKind::Directory},
      {"admin", "restore", "indexdestination", ValueKind::Directory},
      {"admin", "restore", "indexsource", ValueKind::Directory},
      // The destinations of the S3 commands are key prefixes in the bucket, not local paths.
      {"admin", "s3_backup", "awssecretkey", ValueKind::FileReference},
      {"admin", "s3_backup", "awstoken", ValueKind::FileReference},
      {"admin", "s3_backup", "databasesource", ValueKind::Directory},
      {"admin", "s3_backup", "indexsource", ValueKind::Directory},
      {"admin", "s3_restore", "awssecretkey", ValueKind::FileReference},
      {"admin", "s3_restore", "awstoken", ValueKind::FileReference},
      {"admin", "s3_restore", "databasesource", ValueKind::Directory},
      {"admin", "s3_restore", "indexsource", ValueKind::Directory},
      {"admin", "s3_verify", "awssecretkey", ValueKind::FileReference},
      {"admin", "s3_verify", "awstoken", ValueKind::FileReference},
      {"admin", "scan_broken_linktos", "databasepath", ValueKind::Directory},
      {"admin", "verify_db", "databasepath", ValueKind::Directory},
      {"admin", "verify_db", "indexpath", ValueKind::Directory},
      {"certificates", "create_ca", "out", ValueKind::Directory},
      {"certificates", "create_node", "ca-certificate", ValueKind::File},
      {"certificates", "create_node", "ca-key", ValueKind::File},
      {"certificates", "create_node", "out", ValueKind::Directory},
      {"competing", "create", "config", ValueKind::FileReference},
      {"competing", "update", "config", ValueKind::FileReference},
      // -db, -index and -log are paths on the nodes that the files configure.
      {"config_generator", "create_config", "output", ValueKind::Directory},
      {"encryption", "generate-master-key", "out", ValueKind::Directory},
      {"projections", "new", "query", ValueKind::FileReference},
  };
  return table;
}

namespace {
template <typename Table>
std::vector<std::string> wordsOf(const Table& table) {
  return std::vector<std::string>(table.begin(), table.end());
}
}  // namespace

const std::vector<ChoiceOption>& ChoiceOptions() {
  static const std::vector<ChoiceOption> table = [] {
    std::vector<std::string> types;
    for (const auto& [letter, word] : projections::kProjectionTypes) types.emplace_back(letter);
    return std::vector<ChoiceOption>{
        {"config_generator", "create_config", "gossip_discovery", wordsOf(kGossipDiscoveryValues)},
        {"config_generator", "create_config", "network_type", wordsOf(kNetworkTypeValues)},
        {"config_generator", "create_config", "run_projections", wordsOf(kRunProjectionsValues)},
        {"encryption", "generate-master-key", "format", wordsOf(kMasterKeyFormats)},
        {"projections", "new", "type", types},
    };
  }();
  return table;
}

ValueKind ValueKindOf(const std::string& group, const std::string& leaf, const std::string& option, bool takesValue) {
  if (!takesValue) return ValueKind::None;
  for (const PathOption& p : PathOptions())
    if (group == p.group && leaf == p.leaf && option == p.option) return p.kind;
  return ValueKind::Text;
}

Result<CommandModel> BuildCommandModel() {
  CommandModel model;
  model.version = kVersion;
  model.globals.push_back({"version", "", kVersionUsage, "", ValueKind::None});
  model.globals.push_back({"help", "", kHelpUsage, "", ValueKind::None});

  // The built-in defaults, as the listing shows them when there is no configuration file.
  Config defaults;
  FlagSet global("config");
  DefineGlobalOptions(global, defaults);
  for (const DeclaredFlag& f : global.Declared()) {
    OptionDoc o{f.name, f.type, f.usage, f.defaultValue, f.type.empty() ? ValueKind::None : ValueKind::Text};
    // An empty server URL becomes this one once the options are parsed.
    if (f.name == "serverurl" && o.defaultValue.empty()) o.defaultValue = kDefaultServerUrl;
    model.globals.push_back(std::move(o));
  }

  SilentUi console;
  for (const CommandEntry& entry : TopLevelCommands(defaults)) {
    if (!isBareWord(entry.word)) return Status::Error("command group " + Quote(entry.word));
    std::unique_ptr<Command> command = entry.factory();
    auto* group = dynamic_cast<CommandGroup*>(command.get());
    if (group == nullptr) return Status::Error(entry.word + " is not a command group");
    GroupDoc doc{entry.word, group->Synopsis(), {}};
    for (const LeafEntry& leaf : group->Leaves()) {
      if (!isBareWord(leaf.word)) return Status::Error(entry.word + ": command " + Quote(leaf.word));
      auto described = describeLeaf(entry.word, leaf, console, defaults);
      if (!described.ok()) return described.status();
      doc.leaves.push_back(std::move(described).value());
    }
    std::sort(doc.leaves.begin(), doc.leaves.end(), [](const LeafDoc& a, const LeafDoc& b) { return a.word < b.word; });
    model.groups.push_back(std::move(doc));
  }
  return model;
}

}  // namespace vantry::docgen
