// The config_generator group's leaf table.
// Adding a leaf (a command word of this group):
// 1. commands/<word>.h and .cpp: a LeafCommand with Help, Synopsis and Run, its options in one table in Run;
// 2. its header included here, its row Leaf<Type>("<word>") below and its word in the synopsis line;
// 3. its black-box tests in tests/config_generator/commands/<word>_test.cpp.
#include "config_generator/config_generator.h"

#include "config_generator/commands/create_config.h"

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
