// projections new: creates and enables a projection from a query text or file.
#pragma once

#include "cli/command.h"

namespace vantry::projections {

struct NewArguments {
  std::string ProjectionName;
  std::string ProjectionType;
  std::string ProjectionQuery;
};

class New : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Create a new projection"; }
  int Run(const std::vector<std::string>& args) override;
};

// The word in the request path for a -type letter ("c", "o" or "t"); empty for anything else.
std::string ProjectionTypeWord(const std::string& type);

}  // namespace vantry::projections
