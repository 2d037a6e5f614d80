// competing update: new settings for an existing persistent subscription.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry::competing {

struct UpdateArguments {
  std::string StreamID;
  std::string SubscriptionName;
  std::string Config;
};

class Update : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Update an existing subscription"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::competing
