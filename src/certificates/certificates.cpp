// The certificates group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
#include "certificates/certificates.h"

namespace vantry {

std::unique_ptr<Command> NewCertificatesGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "certificates", "Vantry CLI certificates",
      "certificates (create_ca, create_node)",
      std::vector<LeafEntry>{
      Unavailable("create_ca", "Generate a root/CA TLS certificate to be used with VantryDB"),
      Unavailable("create_node", "Generate a node/server TLS certificate to be used with VantryDB"),
      });
}

}  // namespace vantry
