// admin scavenge, shutdown and merge_indexes: one POST each, the node does the work.
#pragma once

#include <cstdint>

#include "cli/command.h"

namespace vantry {

struct ScavengeArguments {
  int64_t StartFromChunk = 0;
  int64_t Threads = 0;
};

class Scavenge : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Schedule a scavenge on Vantry"; }
  int Run(const std::vector<std::string>& args) override;
};

class Shutdown : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override { return "Usage: shutdown\n\tShutdown the Vantry instance"; }
  std::string Synopsis() override { return "Shutdown the Vantry instance"; }
  int Run(const std::vector<std::string>& args) override;
};

class MergeIndexes : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override { return "Usage: mergeindexes\n\tManually merge indexes of Vantry"; }
  std::string Synopsis() override { return "Manually merge indexes of Vantry"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
