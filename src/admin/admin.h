// The admin command group.
#pragma once

#include <memory>

#include "cli/command.h"

namespace vantry {

std::unique_ptr<Command> NewAdminGroup(const Config& config);

}  // namespace vantry
