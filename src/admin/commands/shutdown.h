// admin shutdown: asks the node to shut down.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry {

class Shutdown : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override { return "Usage: shutdown\n\tShutdown the Vantry instance"; }
  std::string Synopsis() override { return "Shutdown the Vantry instance"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
