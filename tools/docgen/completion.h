// Shell completion scripts for bash, zsh and fish. All three complete the same way: the global
// options (words with a leading dash) anywhere before the group, the groups after the program
// name, a group's commands after the group, a command's options after the command, local files
// or directories after an option that takes a path ("-option path" or "-option=path"), and its
// words after an option that takes one of a few.
#pragma once

#include <string>

#include "docgen/command_model.h"

namespace vantry::docgen {

// Defines _vantry_cli and registers it for vantry-cli with complete -F.
std::string BashCompletion(const CommandModel& model);
// The autoloaded function _vantry-cli of #compdef vantry-cli; sourced, it registers itself with
// compdef where compinit has run.
std::string ZshCompletion(const CommandModel& model);
// Candidates with their descriptions, from the function __vantry_cli_complete.
std::string FishCompletion(const CommandModel& model);

}  // namespace vantry::docgen
