// The encryption command group.
#pragma once

#include <memory>

#include "cli/command.h"

namespace vantry {

std::unique_ptr<Command> NewEncryptionGroup(const Config& config);

}  // namespace vantry
