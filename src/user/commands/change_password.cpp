#include "user/commands/change_password.h"

#include "cli/required_options.h"
#include "web/client.h"
#include "web/json_text.h"

namespace vantry::user {

std::string ChangePassword::Help() {
  return R"(Usage: change_password [options]
	Change the password for the given user
Options:
  -loginname                 The login name of the user to update
  -newpassword               The new password for the given user
  -currentpassword           The current password for the given user)";
}

int ChangePassword::Run(const std::vector<std::string>& args) {
  ChangeUserPasswordArguments arguments;
  FlagSet flags = NewFlagSet("changeuserpassword");
  flags.String("loginname", &arguments.LoginName, "");
  flags.String("currentpassword", &arguments.CurrentPassword, "");
  flags.String("newpassword", &arguments.NewPassword, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"loginname", arguments.LoginName},
                            {"currentpassword", arguments.CurrentPassword},
                            {"newpassword", arguments.NewPassword}}))
    return 1;

  std::string body = "{\"newPassword\":" + JsonQuote(arguments.NewPassword) +
                     ", \"currentPassword\":" + JsonQuote(arguments.CurrentPassword) + "}";
  return RunSingleRequest(ui_, config_, {.name = "change password", .method = "POST",
                                         .path = "/users/" + arguments.LoginName + "/command/change-password",
                                         .body = body, .jsonBody = true});
}

}  // namespace vantry::user
