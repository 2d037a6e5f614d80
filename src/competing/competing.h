// The competing command group.
#pragma once

#include <memory>

#include "cli/command.h"

namespace vantry {

std::unique_ptr<Command> NewCompetingGroup(const Config& config);

}  // namespace vantry
