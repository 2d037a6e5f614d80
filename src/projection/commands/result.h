// projections result: the result of a projection, optionally of one partition.
#pragma once

#include <string>

#include "projection/commands/reply_body.h"

namespace vantry::projections {

using ResultArguments = PartitionReadArguments;

class GetResult : public PartitionRead {
 public:
  GetResult(Ui& console, const Config& config);
  std::string Help() override;
  std::string Synopsis() override;
};

}  // namespace vantry::projections
