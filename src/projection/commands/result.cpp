#include "projection/commands/result.h"

namespace vantry::projections {

GetResult::GetResult(Ui& console, const Config& config)
    : PartitionRead(console, config, "result", "[error] failed to issue a result request to ") {}

std::string GetResult::Help() {
  return R"(Usage: result [options]
	Get the result of a projection
Options:
  -name                The projection name
  -partition           The partition of the result you are querying for)";
}

std::string GetResult::Synopsis() { return "Get the result of a projection"; }

}  // namespace vantry::projections
