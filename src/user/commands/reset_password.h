// user reset_password: sets a new password without the current one.
#pragma once

#include "cli/command.h"

namespace vantry::user {

struct ResetUserPasswordArguments {
  std::string LoginName;
  std::string NewPassword;
};

class ResetPassword : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Reset a user's password"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::user
