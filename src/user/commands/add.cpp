#include "user/commands/add.h"

#include "cli/required_options.h"
#include "user/commands/groups.h"
#include "web/client.h"
#include "web/json_text.h"

namespace vantry::user {

std::string Add::Help() {
  return R"(Usage: add [options]
	Add a user
Options:
  -loginname                 Login Name
  -password                  Password
  -fullname                  Full Name
  -isadmin                   Is Administrator
  -isoperations              Is Operations)";
}

int Add::Run(const std::vector<std::string>& args) {
  AddUserArguments arguments;
  FlagSet flags = NewFlagSet("adduser");
  flags.String("loginname", &arguments.LoginName, "");
  flags.String("password", &arguments.Password, "");
  flags.String("fullname", &arguments.FullName, "");
  flags.Bool("isadmin", &arguments.IsAdministrator, false);
  flags.Bool("isoperations", &arguments.IsOperations, false);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"loginname", arguments.LoginName},
                            {"password", arguments.Password},
                            {"fullname", arguments.FullName}}))
    return 1;

  std::string body = "{\"loginName\":" + JsonQuote(arguments.LoginName) +
                     ", \"password\":" + JsonQuote(arguments.Password) +
                     ", \"fullName\":" + JsonQuote(arguments.FullName) +
                     ", \"groups\":" + GroupList(arguments.IsAdministrator, arguments.IsOperations) + "}";
  return RunSingleRequest(ui_, config_, {.name = "add user", .method = "POST", .path = "/users/",
                                         .body = body, .jsonBody = true, .accepted = {200, 201}});
}

}  // namespace vantry::user
