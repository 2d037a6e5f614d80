// Entry point: configuration, global options, the top-level command table and the general help.
#include <string>
#include <vector>

#include "admin/admin.h"
#include "certificates/certificates.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "cli/logger.h"
#include "cli/tabwriter.h"
#include "competing/competing.h"
#include "config/config.h"
#include "config_generator/config_generator.h"
#include "encryption/encryption.h"
#include "platform/console.h"
#include "projection/projection.h"
#include "user/user.h"
#include "web/url_origin.h"

namespace vantry {
namespace {

const char* kVersion = "1.11.0";
const char* kAppName = "Vantry CLI";

struct GlobalOption {
  const char* name;
  const char* usage;
};
// Ascending by name, the order of the general help.
const GlobalOption kGlobalOptions[] = {
    {"insecure", "Skip server certificate verification"},
    {"output", "How output should be formatted (text | json)"},
    {"password", "The admin password"},
    {"serverurl", "The url of the Vantry server"},
    {"username", "The admin username"},
    {"verbose", "Verbose output of requests sent to the Vantry node"},
};

const char* usageOf(const char* name) {
  for (const auto& o : kGlobalOptions)
    if (std::string(o.name) == name) return o.usage;
  return "";
}

void defineGlobalOptions(FlagSet& flags, Config& config) {
  flags.String("serverurl", &config.ServerUrl, config.ServerUrl, usageOf("serverurl"));
  // A password written into the file's server URL stays out of the listing.
  flags.ShowDefaultAs("serverurl", WithoutUserInfo(config.ServerUrl));
  flags.String("username", &config.Username, config.Username, usageOf("username"));
  flags.String("password", &config.Password, config.Password, usageOf("password"));
  flags.HideDefault("password");
  flags.String("output", &config.Output, config.Output, usageOf("output"));
  flags.Bool("verbose", &config.Verbose, config.Verbose, usageOf("verbose"));
  flags.Bool("insecure", &config.InsecureSkipVerify, config.InsecureSkipVerify, usageOf("insecure"));
}

HelpFunc createGeneralHelpFunc(const std::string& appName) {
  return [appName](const std::vector<CommandEntry>& commands) {
    TabWriter w(4);
    w.Write("usage: " + appName + " [<options>] <command> [<args>]\n\n");
    w.Write("Available options are:\n");
    w.Write("--version\tGet the version of Vantry CLI\n");
    w.Write("--help\tDisplay help\n");
    for (const auto& o : kGlobalOptions) w.Write(std::string("--") + o.name + "\t" + o.usage + "\n");
    w.Write("\nAvailable commands are:\n");
    for (const auto& c : commands) w.Write(c.word + "\t" + c.factory()->Synopsis() + "\n");
    return w.Flush();
  };
}

std::vector<CommandEntry> topLevelCommands(const Config& config) {
  return {
      {"admin", [&config] { return NewAdminGroup(config); }},
      {"certificates", [&config] { return NewCertificatesGroup(config); }},
      {"competing", [&config] { return NewCompetingGroup(config); }},
      {"config_generator", [&config] { return NewConfigGeneratorGroup(config); }},
      {"encryption", [&config] { return NewEncryptionGroup(config); }},
      {"projections", [&config] { return NewProjectionsGroup(config); }},
      {"user", [&config] { return NewUserGroup(config); }},
  };
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  // A folder that cannot be found means no configuration file.
  std::string path;
  if (auto f = configFile(); f.ok()) path = *f;
  auto loaded = LoadConfig(path);
  if (!loaded.ok()) {
    LogLine("[error] " + loaded.message());
    return 1;
  }
  Config config = std::move(loaded).value();

  Dispatcher::Scan probe = Dispatcher::ScanArgs(args);

  FlagSet global("config");
  defineGlobalOptions(global, config);
  std::vector<std::string> dispatchArgs = args;
  if (!probe.version && !probe.help) {
    // Errors are reported by the parser; dispatch goes on with what is left.
    (void)global.Parse(args);
    dispatchArgs = global.Args();
  }
  if (config.ServerUrl.empty()) {
    config.ServerUrl = "https://localhost:2113";
    config.ServerUrlSet = false;
  } else {
    config.ServerUrlSet = true;
  }

  Dispatcher top(kAppName, kVersion, createGeneralHelpFunc(kAppName), topLevelCommands(config), dispatchArgs);
  return top.Run();
}

}  // namespace
}  // namespace vantry

int main(int argc, char** argv) { return vantry::run(argc, argv); }
