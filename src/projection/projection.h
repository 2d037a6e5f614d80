// The projections command group.
#pragma once

#include <memory>

#include "cli/command.h"

namespace vantry {

std::unique_ptr<Command> NewProjectionsGroup(const Config& config);

}  // namespace vantry
