// projections enable: enables a projection.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct EnableArguments {
  std::string ProjectionName;
};

class Enable : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Enable a projection"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::projections
