// The config_generator command group.
#pragma once

#include <memory>

#include "cli/command.h"

namespace vantry {

std::unique_ptr<Command> NewConfigGeneratorGroup(const Config& config);

}  // namespace vantry
