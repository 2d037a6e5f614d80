// competing create: a new persistent subscription with the given settings.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry::competing {

struct CreateArguments {
  std::string StreamID;
  std::string SubscriptionName;
  std::string Config;
};

class Create : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Create a new subscription"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::competing
