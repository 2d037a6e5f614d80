// projections list: every projection with its status, as a table or as the server's JSON.
#pragma once

#include "cli/command.h"
#include "base/status.h"

namespace vantry::projections {

class List : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override { return "Usage: list [options]\n\tList all of the projections"; }
  std::string Synopsis() override { return "List all of the projections"; }
  int Run(const std::vector<std::string>& args) override;
};

// The projections table of a list reply; errors carry the whole message to show.
vantry::Result<std::string> ProjectionsTable(const std::string& body);

}  // namespace vantry::projections
