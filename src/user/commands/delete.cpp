#include "user/commands/delete.h"

#include "cli/required_options.h"
#include "web/client.h"

namespace vantry::user {

std::string Delete::Help() {
  return R"(Usage: delete [options]
	Delete a user
Options:
  -loginname                 The login name of the user to delete)";
}

int Delete::Run(const std::vector<std::string>& args) {
  DeleteUserArguments arguments;
  FlagSet flags = NewFlagSet("deleteuser");
  flags.String("loginname", &arguments.LoginName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"loginname", arguments.LoginName})) return 1;
  return RunSingleRequest(ui_, config_, {.name = "delete user", .method = "DELETE",
                                         .path = "/users/" + arguments.LoginName});
}

}  // namespace vantry::user
