// user enable: lets a user log in again.
#pragma once

#include "cli/command.h"

namespace vantry::user {

struct EnableUserArguments {
  std::string LoginName;
};

class Enable : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Enable a user"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::user
