// user disable: stops a user from logging in.
#pragma once

#include "cli/command.h"

namespace vantry::user {

struct DisableUserArguments {
  std::string LoginName;
};

class Disable : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Disable a user"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::user
