// projections state: the state of a projection, optionally of one partition.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct StateArguments {
  std::string ProjectionName;
  std::string Partition;
};

class GetState : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Get the state of a projection"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::projections
