// The encryption group's leaf table.
// Adding a leaf (a command word of this group):
// 1. commands/<word>.h and .cpp: a LeafCommand with Help, Synopsis and Run, its options in one table in Run;
// 2. its header included here, its row Leaf<Type>("<word>") below and its word in the synopsis line;
// 3. its black-box tests in tests/encryption/commands/<word>_test.cpp.
#include "encryption/encryption.h"

#include "encryption/commands/generate_master_key.h"

namespace vantry {

std::unique_ptr<Command> NewEncryptionGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "encryption", "Vantry CLI encryption",
      "encryption (generate-master-key)",
      std::vector<LeafEntry>{
      Leaf<GenerateMasterKey>("generate-master-key"),
      });
}

}  // namespace vantry
