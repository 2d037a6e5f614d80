#include "user/commands/enable.h"

#include "cli/required_options.h"
#include "web/client.h"

namespace vantry::user {

std::string Enable::Help() {
  return R"(Usage: enable [options]
	Enable a user
Options:
  -loginname                 The login name of the user to enable)";
}

int Enable::Run(const std::vector<std::string>& args) {
  EnableUserArguments arguments;
  FlagSet flags = NewFlagSet("enableuser");
  flags.String("loginname", &arguments.LoginName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"loginname", arguments.LoginName})) return 1;
  return RunSingleRequest(ui_, config_, {.name = "enable user", .method = "POST",
                                         .path = "/users/" + arguments.LoginName + "/command/enable"});
}

}  // namespace vantry::user
