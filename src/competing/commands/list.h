// competing list: all subscriptions, one stream's, or one subscription with its settings.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "base/status.h"

namespace vantry::competing {

struct ListArguments {
  std::string StreamID;
  std::string SubscriptionName;
};

// The text listing of a reply: an array of subscriptions, or with single set one subscription's
// information and its "Configuration" block.
Result<std::string> SubscriptionTable(const std::string& body, bool single);

class List : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "List the subscriptions"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry::competing
