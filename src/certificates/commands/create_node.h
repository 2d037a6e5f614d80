// certificates create_node: a node certificate for given IP addresses and DNS names, signed by a CA.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "base/status.h"

namespace vantry {

struct CreateNodeArguments {
  std::string CACertificatePath;
  std::string CAKeyPath;
  std::string IPAddresses;
  std::string DNSNames;
  int64_t Days = 0;
  std::string OutputDir;
};

class CreateNode : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

namespace certificates {
// Writes <baseName>.crt and <baseName>.key into a new directory.
Status generateNodeCertificate(const X509* caCert, const EVP_PKEY* caKey,
                               const std::vector<std::vector<uint8_t>>& ipAddresses,
                               const std::vector<std::string>& dnsNames, int keyBits, int years, int64_t days,
                               const std::string& outputDir, const std::string& baseName);
}  // namespace certificates

}  // namespace vantry
