// projections status: the server's status document of one projection.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct StatusArguments {
  std::string ProjectionName;
};

class GetStatus : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Get the status of a projection"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::projections
