// projections delete: deletes a projection and, unless told otherwise, its state and checkpoints.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct DeleteArguments {
  std::string ProjectionName;
  bool DeleteStateStream = true;
  bool DeleteCheckpointStream = true;
};

class Delete : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Delete a projection"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::projections
