// user update: sets a user's full name and groups.
#pragma once

#include "cli/command.h"

namespace vantry::user {

struct UpdateUserArguments {
  std::string LoginName;
  std::string FullName;
  bool IsAdministrator = false;
  bool IsOperations = false;
};

class Update : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Update a user"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::user
