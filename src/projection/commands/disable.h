// projections disable: disables a projection.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct DisableArguments {
  std::string ProjectionName;
};

class Disable : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Disable a projection"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::projections
