// projections result: the result of a projection, optionally of one partition.
#pragma once

#include "projection/commands/reply_body.h"

namespace vantry::projections {

using ResultArguments = PartitionReadArguments;

class GetResult : public PartitionRead {
 public:
  GetResult(Ui& console, const Config& config)
      : PartitionRead(console, config, "result", "[error] failed to issue a result request to ") {}
  std::string Help() override {
    return R"(Usage: result [options]
	Get the result of a projection
Options:
  -name                The projection name
  -partition           The partition of the result you are querying for)";
  }
  std::string Synopsis() override { return "Get the result of a projection"; }
};

}  // namespace vantry::projections
