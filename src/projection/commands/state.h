// projections state: the state of a projection, optionally of one partition.
#pragma once

#include "projection/commands/reply_body.h"

namespace vantry::projections {

using StateArguments = PartitionReadArguments;

class GetState : public PartitionRead {
 public:
  GetState(Ui& console, const Config& config)
      : PartitionRead(console, config, "state", "[error] failed to issue projection state request. ") {}
  std::string Help() override {
    return R"(Usage: state [options]
	Get the state of a projection
Options:
  -name                  The projection name
  -partition             The partition of the state you are querying for)";
  }
  std::string Synopsis() override { return "Get the state of a projection"; }
};

}  // namespace vantry::projections
