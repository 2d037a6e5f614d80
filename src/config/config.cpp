#include "config/config.h"

#include "platform/paths.h"

namespace vantry {

Result<std::string> configFile() {
  auto dir = platform::UserConfigDir();
  if (!dir.ok()) return dir.status();
  return *dir + platform::PathSeparator() + "vantry.rc";
}

Result<Config> LoadConfig(const std::string& path) { return Config(); }

}  // namespace vantry
