// Entry point: configuration, global options and the general help over the command tree.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flags.h"
#include "cli/logger.h"
#include "cli/tabwriter.h"
#include "command_tree.h"
#include "config/config.h"
#include "platform/paths.h"
#include "platform/program.h"

namespace vantry {
namespace {

HelpFunc createGeneralHelpFunc(const std::string& appName) {
  return [appName](const std::vector<CommandEntry>& commands) {
    TabWriter writer(4);
    writer.Write("usage: " + appName + " [<options>] <command> [<args>]\n\n");
    writer.Write("Available options are:\n");
    writer.Write(std::string("--version\t") + kVersionUsage + "\n");
    writer.Write(std::string("--help\t") + kHelpUsage + "\n");
    for (const auto& o : GlobalOptions()) writer.Write(std::string("--") + o.name + "\t" + o.usage + "\n");
    writer.Write("\nAvailable commands are:\n");
    for (const auto& c : commands) writer.Write(c.word + "\t" + c.factory()->Synopsis() + "\n");
    return writer.Flush();
  };
}

int run(int argc, char** argv) {
  // Before anything else: without the configuration folder's lookup the program does not start.
  if (Status bound = platform::BindShellFolderLookup(); !bound.ok()) {
    LogLine("[error] " + bound.message());
    return 1;
  }
  std::vector<std::string> args = platform::ProgramArguments(argc, argv);

  // A folder that cannot be found means no configuration file.
  std::string path;
  if (auto folder = configFile(); folder.ok()) path = *folder;
  auto loaded = LoadConfig(path);
  if (!loaded.ok()) {
    LogLine("[error] " + loaded.message());
    return 1;
  }
  Config config = std::move(loaded).value();

  Dispatcher::Scan probe = Dispatcher::ScanArgs(args);

  FlagSet global("config");
  DefineGlobalOptions(global, config);
  std::vector<std::string> dispatchArgs = args;
  if (!probe.version && !probe.help) {
    // Errors are reported by the parser; dispatch goes on with what is left.
    (void)global.Parse(args);
    dispatchArgs = global.Args();
  }
  if (config.ServerUrl.empty()) {
    config.ServerUrl = kDefaultServerUrl;
    config.ServerUrlSet = false;
  } else {
    config.ServerUrlSet = true;
  }

  Dispatcher top(kAppName, kVersion, createGeneralHelpFunc(kAppName), TopLevelCommands(config), dispatchArgs);
  return top.Run();
}

}  // namespace
}  // namespace vantry

int main(int argc, char** argv) { return vantry::run(argc, argv); }
