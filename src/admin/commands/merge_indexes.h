// admin merge_indexes: asks the node to merge its indexes.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry {

class MergeIndexes : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override { return "Usage: mergeindexes\n\tManually merge indexes of Vantry"; }
  std::string Synopsis() override { return "Manually merge indexes of Vantry"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
