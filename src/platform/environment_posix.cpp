#include <cstdlib>

#include "platform/environment.h"

namespace vantry::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace vantry::platform
