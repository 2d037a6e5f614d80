#include "user/commands/reset_password.h"

#include "cli/required_options.h"
#include "web/client.h"
#include "web/json_text.h"

namespace vantry::user {

std::string ResetPassword::Help() {
  return R"(Usage: reset_password [options]
	Reset a user's password
Options:
  -loginname                 The login name of the user
  -newpassword               The new password for the given user)";
}

int ResetPassword::Run(const std::vector<std::string>& args) {
  ResetUserPasswordArguments arguments;
  FlagSet flags = NewFlagSet("resetuserpassword");
  flags.String("loginname", &arguments.LoginName, "");
  flags.String("newpassword", &arguments.NewPassword, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"loginname", arguments.LoginName}, {"newpassword", arguments.NewPassword}})) return 1;

  return RunSingleRequest(ui_, config_, {.name = "reset password", .method = "POST",
                                         .path = "/users/" + arguments.LoginName + "/command/reset-password",
                                         .body = "{\"newPassword\":" + JsonQuote(arguments.NewPassword) + "}",
                                         .jsonBody = true});
}

}  // namespace vantry::user
