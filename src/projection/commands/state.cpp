#include "projection/commands/state.h"

namespace vantry::projections {

GetState::GetState(Ui& console, const Config& config)
    : PartitionRead(console, config, "state", "[error] failed to issue projection state request. ") {}

std::string GetState::Help() {
  return R"(Usage: state [options]
	Get the state of a projection
Options:
  -name                  The projection name
  -partition             The partition of the state you are querying for)";
}

std::string GetState::Synopsis() { return "Get the state of a projection"; }

}  // namespace vantry::projections
