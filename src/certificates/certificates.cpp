// The certificates group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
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
