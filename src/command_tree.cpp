/*
 * Holds the table of global options, ties each option to its Config field, and lists the command
 * groups with a factory for each. The current field values serve as the flags' defaults, so the
 * configuration has to be loaded before DefineGlobalOptions runs, and the flags parsed before a
 * command reads it. No group is built until its factory is called.
 */
#include "command_tree.h"

#include <string>

#include "admin/admin.h"
#include "certificates/certificates.h"
#include "competing/competing.h"
#include "config_generator/config_generator.h"
#include "encryption/encryption.h"
#include "projection/projection.h"
#include "user/user.h"
#include "web/url_origin.h"

namespace vantry {
namespace {

const GlobalOption kGlobalOptions[] = {
    {"insecure", "Skip server certificate verification"},
    {"output", "How output should be formatted (text | json)"},
    {"password", "The admin password"},
    {"serverurl", "The url of the Vantry server"},
    {"username", "The admin username"},
    {"verbose", "Verbose output of requests sent to the Vantry node"},
};

// An unknown name gives an empty usage rather than an error, so a name passed here has to match
// the table's spelling exactly.
const char* usageOf(const char* name) {
  for (const auto& o : kGlobalOptions)
    if (std::string(o.name) == name) return o.usage;
  return "";
}

}  // namespace

std::span<const GlobalOption> GlobalOptions() { return kGlobalOptions; }

void DefineGlobalOptions(FlagSet& flags, Config& config) {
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

std::vector<CommandEntry> TopLevelCommands(const Config& config) {
  // The factories hold the configuration by reference: it must outlive the returned entries, and
  // values the flags write into it later are seen when a group is built.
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

}  // namespace vantry
