// user delete: removes a user account.
#pragma once

#include "cli/command.h"

namespace vantry::user {

struct DeleteUserArguments {
  std::string LoginName;
};

class Delete : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Delete a user"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::user
