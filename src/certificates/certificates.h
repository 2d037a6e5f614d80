// The certificates command group.
#pragma once

#include <memory>

#include "cli/command.h"

namespace vantry {

std::unique_ptr<Command> NewCertificatesGroup(const Config& config);

}  // namespace vantry
