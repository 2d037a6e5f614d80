#include "user/commands/update.h"

#include "cli/required_options.h"
#include "user/commands/groups.h"
#include "web/client.h"
#include "web/json_text.h"

namespace vantry::user {

std::string Update::Help() {
  return R"(Usage: update [options]
	Update a user
Options:
  -loginname                 Login Name
  -fullname                  Full Name
  -isadmin                   Is Administrator
  -isoperations              Is Operations)";
}

int Update::Run(const std::vector<std::string>& args) {
  UpdateUserArguments arguments;
  FlagSet flags = NewFlagSet("updateuser");
  flags.String("loginname", &arguments.LoginName, "");
  flags.String("fullname", &arguments.FullName, "");
  flags.Bool("isadmin", &arguments.IsAdministrator, false);
  flags.Bool("isoperations", &arguments.IsOperations, false);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"loginname", arguments.LoginName}, {"fullname", arguments.FullName}})) return 1;

  // The group list is always sent: without either option the user ends up in no group.
  std::string body = "{\"fullName\":" + JsonQuote(arguments.FullName) +
                     ", \"groups\":" + GroupList(arguments.IsAdministrator, arguments.IsOperations) + "}";
  return RunSingleRequest(ui_, config_, {.name = "update user", .method = "PUT",
                                         .path = "/users/" + arguments.LoginName, .body = body,
                                         .jsonBody = true});
}

}  // namespace vantry::user
