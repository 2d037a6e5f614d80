// projections state: the state of a projection, optionally of one partition.
#pragma once

#include <string>

#include "projection/commands/reply_body.h"

namespace vantry::projections {

using StateArguments = PartitionReadArguments;

class GetState : public PartitionRead {
 public:
  GetState(Ui& console, const Config& config);
  std::string Help() override;
  std::string Synopsis() override;
};

}  // namespace vantry::projections
