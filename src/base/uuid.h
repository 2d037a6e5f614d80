// Random (version 4) UUIDs from the cryptographic random source.
#pragma once

#include <string>

#include "base/status.h"

namespace vantry {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case.
Result<std::string> NewUuidV4();

}  // namespace vantry
