#include "cli/command.h"

#include <algorithm>

#include "base/strings.h"
#include "platform/console.h"

namespace vantry {

FlagSet LeafCommand::NewFlagSet(const std::string& name) {
  FlagSet flags(name);
  flags.SetUsage([this] { ui_.Info(TrimSpace(Help())); });
  return flags;
}

OptionSetCapture*& OptionSetCapture::current() {
  thread_local OptionSetCapture* active = nullptr;
  return active;
}

OptionSetCapture::OptionSetCapture() : previous_(current()) { current() = this; }
OptionSetCapture::~OptionSetCapture() { current() = previous_; }

bool LeafCommand::ParseFlags(FlagSet& flags, const std::vector<std::string>& args) {
  if (OptionSetCapture* capture = OptionSetCapture::current()) {
    capture->captured_ = true;
    capture->options_ = flags.Declared();
    return false;
  }
  // A word left after the options would change nothing, and its neighbours then mean something
  // else than the operator meant (a path with an unquoted blank is cut short, an option after a
  // stray word is never seen): the command is refused before it does anything.
  return flags.Parse(args).ok() && flags.RefuseArgs().ok();
}

LeafEntry Unavailable(std::string word, std::string synopsis) {
  return {std::move(word), [synopsis](Ui& console, const Config& config) -> std::unique_ptr<Command> {
            return std::make_unique<UnavailableCommand>(console, config, synopsis);
          }};
}

Dispatcher::Dispatcher(std::string name, std::string version, HelpFunc help, std::vector<CommandEntry> commands,
                       std::vector<std::string> args)
    : name_(std::move(name)),
      version_(std::move(version)),
      help_(std::move(help)),
      commands_(std::move(commands)),
      args_(std::move(args)) {
  if (!help_) {
    std::string label = name_;
    help_ = [label](const std::vector<CommandEntry>& c) { return BasicHelp(label, c); };
  }
}

Dispatcher::Scan Dispatcher::ScanArgs(const std::vector<std::string>& args) {
  Scan scan;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) continue;
    if (arg[0] == '-') {
      if (arg == "-v" || arg == "-version" || arg == "--version") scan.version = true;
      else if (arg == "-h" || arg == "-help" || arg == "--help") scan.help = true;
      else scan.invalidFlags.push_back(arg);
      continue;
    }
    scan.command = arg;
    scan.commandArgs.assign(args.begin() + long(i) + 1, args.end());
    break;
  }
  return scan;
}

int Dispatcher::Run() {
  Scan scan = ScanArgs(args_);
  auto err = [](const std::string& text) { platform::WriteAll(platform::Stream::Err, text); };
  if (scan.version && !version_.empty()) {
    err(version_ + "\n");
    return 1;
  }
  if (!scan.invalidFlags.empty()) {
    err("Invalid flags before the subcommand. If these flags are for\n"
        "the subcommand, please put them after the subcommand.\n\n" +
        help_(commands_) + "\n");
    return 1;
  }
  auto it = std::find_if(commands_.begin(), commands_.end(),
                         [&](const CommandEntry& e) { return !scan.command.empty() && e.word == scan.command; });
  if (it == commands_.end()) {
    err(help_(commands_) + "\n");
    return 1;
  }
  std::unique_ptr<Command> command = it->factory();
  if (scan.help) {
    err(command->Help() + "\n");
    return 1;
  }
  return command->Run(scan.commandArgs);
}

std::string BasicHelp(const std::string& name, const std::vector<CommandEntry>& commands) {
  std::string out = "usage: " + name + " [--version] [--help] <command> [<args>]\n\n";
  out += "Available commands are:\n";
  std::vector<const CommandEntry*> sorted;
  size_t maxLen = 0;
  for (const auto& c : commands) {
    sorted.push_back(&c);
    maxLen = std::max(maxLen, c.word.size());
  }
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->word < b->word; });
  for (const auto* c : sorted) {
    std::string word = c->word + std::string(maxLen - c->word.size(), ' ');
    out += "    " + word + "    " + c->factory()->Synopsis() + "\n";
  }
  return out;
}

std::string CommandGroup::Help() {
  return "usage: " + word_ + " [--help] <command> [<args>]\n\nAvailable commands:\n" + synopsis_;
}

int CommandGroup::Run(const std::vector<std::string>& args) {
  std::vector<CommandEntry> commands;
  for (const auto& leaf : leaves_) {
    LeafFactory f = leaf.factory;
    commands.push_back({leaf.word, [this, f] { return f(console_, config_); }});
  }
  Dispatcher dispatcher(name_, "", nullptr, std::move(commands), args);
  return dispatcher.Run();
}

}  // namespace vantry
