// The certificates group's leaf table.
// Adding a leaf (a command word of this group):
// 1. commands/<word>.h and .cpp: a LeafCommand with Help, Synopsis and Run, its options in one table in Run;
// 2. its header included here, its row Leaf<Type>("<word>") below and its word in the synopsis line;
// 3. its black-box tests in tests/certificates/commands/<word>_test.cpp.
#include "certificates/certificates.h"

#include "certificates/commands/create_ca.h"
#include "certificates/commands/create_node.h"

namespace vantry {

std::unique_ptr<Command> NewCertificatesGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "certificates", "Vantry CLI certificates",
      "certificates (create_ca, create_node)",
      std::vector<LeafEntry>{
      Leaf<CreateCA>("create_ca"),
      Leaf<CreateNode>("create_node"),
      });
}

}  // namespace vantry
