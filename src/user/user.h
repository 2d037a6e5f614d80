// The user command group.
#pragma once

#include <memory>

#include "cli/command.h"

namespace vantry {

std::unique_ptr<Command> NewUserGroup(const Config& config);

}  // namespace vantry
