// projections restore_checkpoint: appends a copy of an earlier checkpoint so that the projection
// resumes from there.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct RestorePreviousCheckpointArguments {
  std::string ProjectionName;
};

class RestoreCheckpoint : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Restore a previous checkpoint for a projection"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::projections
