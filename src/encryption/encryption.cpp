// The encryption group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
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
