// projections result: the result of a projection, optionally of one partition.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct ResultArguments {
  std::string ProjectionName;
  std::string Partition;
};

class GetResult : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Get the result of a projection"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::projections
