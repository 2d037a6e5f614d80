#include "user/commands/disable.h"

#include "cli/required_options.h"
#include "web/client.h"

namespace vantry::user {

std::string Disable::Help() {
  return R"(Usage: disable [options]
	Disable a user
Options:
  -loginname                 The login name of the user to disable)";
}

int Disable::Run(const std::vector<std::string>& args) {
  DisableUserArguments arguments;
  FlagSet flags = NewFlagSet("disableuser");
  flags.String("loginname", &arguments.LoginName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"loginname", arguments.LoginName})) return 1;
  return RunSingleRequest(ui_, config_, {.name = "disable user", .method = "POST",
                                         .path = "/users/" + arguments.LoginName + "/command/disable"});
}

}  // namespace vantry::user
