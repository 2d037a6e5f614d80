// The top of the command tree: the version, the global options and the table of command groups,
// shared by the entry point and the programs that write the manual page and shell completions.
#pragma once

#include <span>
#include <vector>

#include "cli/command.h"
#include "cli/flags.h"
#include "config/config.h"

namespace vantry {

inline constexpr const char* kVersion = "1.11.0";
inline constexpr const char* kAppName = "Vantry CLI";
// The server URL when neither the configuration file nor -serverurl gives one.
inline constexpr const char* kDefaultServerUrl = "https://localhost:2113";

// The two dispatcher flags as the general help lists them.
inline constexpr const char* kVersionUsage = "Get the version of Vantry CLI";
inline constexpr const char* kHelpUsage = "Display help";

struct GlobalOption {
  const char* name;
  const char* usage;
};
// Ascending by name, the order of the general help.
std::span<const GlobalOption> GlobalOptions();

// Declares the global options over the configuration's fields, whose values are the defaults.
void DefineGlobalOptions(FlagSet& flags, Config& config);

// The seven command groups, in the order of the general help.
std::vector<CommandEntry> TopLevelCommands(const Config& config);

}  // namespace vantry
