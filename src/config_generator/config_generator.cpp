// The config_generator group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
#include "config_generator/config_generator.h"

#include "config_generator/commands/createconfig.h"

namespace vantry {

std::unique_ptr<Command> NewConfigGeneratorGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "config_generator", "Vantry CLI Config Generator",
      "config_generator (create_config)",
      std::vector<LeafEntry>{
      Leaf<CreateConfig>("create_config"),
      });
}

}  // namespace vantry
