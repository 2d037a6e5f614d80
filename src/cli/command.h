// Command objects, the leaf base class and the two-level dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/ui.h"
#include "config/config.h"

namespace vantry {

class Command {
 public:
  virtual ~Command() = default;
  virtual std::string Help() = 0;
  virtual std::string Synopsis() = 0;
  virtual int Run(const std::vector<std::string>& args) = 0;
};

using CommandFactory = std::function<std::unique_ptr<Command>()>;

struct CommandEntry {
  std::string word;
  CommandFactory factory;
};

// A leaf's factory receives the group's console and the shared configuration.
using LeafFactory = std::function<std::unique_ptr<Command>(Ui& console, const Config& config)>;

struct LeafEntry {
  std::string word;
  LeafFactory factory;
};

template <typename T>
LeafEntry Leaf(std::string word) {
  return {std::move(word), [](Ui& console, const Config& config) -> std::unique_ptr<Command> {
            return std::make_unique<T>(console, config);
          }};
}

// While one lives on this thread, a leaf's Run hands over the option set it declared and returns
// 1 before parsing or doing anything: this is how the manual page and the shell completions are
// made from the commands' own declarations. The program itself never creates one.
class OptionSetCapture {
 public:
  OptionSetCapture();
  ~OptionSetCapture();
  OptionSetCapture(const OptionSetCapture&) = delete;
  OptionSetCapture& operator=(const OptionSetCapture&) = delete;

  // Whether a leaf has handed over its option set since this was created (or last cleared).
  bool Captured() const { return captured_; }
  const std::vector<DeclaredFlag>& Options() const { return options_; }
  void Clear() {
    captured_ = false;
    options_.clear();
  }

 private:
  friend class LeafCommand;
  static OptionSetCapture*& current();
  OptionSetCapture* previous_;
  bool captured_ = false;
  std::vector<DeclaredFlag> options_;
};

// Base of every leaf command: a coloured Ui over the group's console and the shared Config.
class LeafCommand : public Command {
 public:
  LeafCommand(Ui& console, const Config& config, UiColors colors = {})
      : ui_(console, colors), config_(config) {}

 protected:
  // An option set whose usage printer writes the trimmed help text through Ui.Info.
  FlagSet NewFlagSet(const std::string& name);
  // Parses the options; false when parsing failed or words were left after them (the parser
  // has reported it), or when an OptionSetCapture took the declarations instead.
  bool ParseFlags(FlagSet& flags, const std::vector<std::string>& args);

  ColoredUi ui_;
  const Config& config_;
};

// Registered for a command whose work has not been built yet.
class UnavailableCommand : public LeafCommand {
 public:
  UnavailableCommand(Ui& console, const Config& config, std::string synopsis)
      : LeafCommand(console, config), synopsis_(std::move(synopsis)) {}
  std::string Help() override { return synopsis_; }
  std::string Synopsis() override { return synopsis_; }
  int Run(const std::vector<std::string>&) override {
    ui_.Error("[error] this command is not available yet");
    return 1;
  }

 private:
  std::string synopsis_;
};

LeafEntry Unavailable(std::string word, std::string synopsis);

using HelpFunc = std::function<std::string(const std::vector<CommandEntry>&)>;

// The dispatcher used at both levels of the command tree.
class Dispatcher {
 public:
  Dispatcher(std::string name, std::string version, HelpFunc help, std::vector<CommandEntry> commands,
             std::vector<std::string> args);

  struct Scan {
    bool version = false;
    bool help = false;
    std::vector<std::string> invalidFlags;
    std::string command;
    std::vector<std::string> commandArgs;
  };
  static Scan ScanArgs(const std::vector<std::string>& args);

  int Run();

 private:
  std::string name_;
  std::string version_;
  HelpFunc help_;
  std::vector<CommandEntry> commands_;
  std::vector<std::string> args_;
};

// "usage: NAME [--version] [--help] <command> [<args>]" and the sorted, aligned command list.
std::string BasicHelp(const std::string& name, const std::vector<CommandEntry>& commands);

// A command group: its Run builds a dispatcher over a fresh console and its leaf table.
class CommandGroup : public Command {
 public:
  CommandGroup(const Config& config, std::string word, std::string dispatcherName, std::string synopsis,
               std::vector<LeafEntry> leaves)
      : config_(config),
        word_(std::move(word)),
        name_(std::move(dispatcherName)),
        synopsis_(std::move(synopsis)),
        leaves_(std::move(leaves)) {}
  std::string Help() override;
  std::string Synopsis() override { return synopsis_; }
  int Run(const std::vector<std::string>& args) override;

  const std::string& Word() const { return word_; }
  const std::vector<LeafEntry>& Leaves() const { return leaves_; }

 private:
  const Config& config_;
  std::string word_;
  std::string name_;
  std::string synopsis_;
  std::vector<LeafEntry> leaves_;
  BasicUi console_;
};

}  // namespace vantry
