// user change_password: changes a password, given the current one.
#pragma once

#include "cli/command.h"

namespace vantry::user {

struct ChangeUserPasswordArguments {
  std::string LoginName;
  std::string CurrentPassword;
  std::string NewPassword;
};

class ChangePassword : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Change the user password"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::user
