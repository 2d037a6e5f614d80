// user add: creates a user account.
#pragma once

#include "cli/command.h"

namespace vantry::user {

struct AddUserArguments {
  std::string LoginName;
  std::string Password;
  std::string FullName;
  bool IsAdministrator = false;
  bool IsOperations = false;
};

class Add : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Add a user"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::user
