// projections has_stalled: compares a projection's position with the newest event of its source.
#pragma once

#include "cli/command.h"
#include "projection/commands/stall_feed.h"

namespace vantry::projections {

struct HasStalledArguments {
  std::string ProjectionName;
};

class HasStalled : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Determines whether a projection has possibly stalled"; }
  int Run(const std::vector<std::string>& args) override;

 private:
  vantry::Result<PageReply> get(const std::string& url);
  int checkAllEvents(const std::string& name, const std::string& position);
  int checkStreams(const std::string& name, const std::string& position);
};

}  // namespace vantry::projections
