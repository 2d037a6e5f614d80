// admin scavenge: schedules a scavenge on the node, from a chunk and with threads when given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace vantry
