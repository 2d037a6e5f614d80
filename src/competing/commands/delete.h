// competing delete: removes a persistent subscription.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry::competing {

// Filled by Delete::Run from -streamid and -subscription_name, both of which are required.
struct DeleteArguments {
  std::string StreamID;
  std::string SubscriptionName;
};

class Delete : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Delete an existing subscription"; }
  // Returns 0 only when the server answers 200, otherwise 1.
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::competing
