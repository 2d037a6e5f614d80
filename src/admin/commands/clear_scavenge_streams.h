// admin clear_scavenge_streams: deletes the server's history of past scavenges and marks the
// scavenge index as freshly initialised.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry {

// The event that marks the scavenge index as initialised, with the given event id.
std::string ScavengeIndexInitializedEvent(const std::string& eventId);

class ClearScavengeStreams : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override {
    return "Usage: clear_scavenge_streams\n   Deletes all the scavenge history streams";
  }
  std::string Synopsis() override { return "Deletes all the scavenge history streams"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
