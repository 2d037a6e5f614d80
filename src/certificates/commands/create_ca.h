// certificates create_ca: a self-signed root certificate and its RSA key.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"
#include "base/status.h"

namespace vantry {

struct CreateCAArguments {
  int64_t Days = 0;
  std::string OutputDir;
};

class CreateCA : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

namespace certificates {
// Writes ca.crt and ca.key into a new directory; years and days are added to the current time.
Status generateCACertificate(int keyBits, int years, int64_t days, const std::string& outputDir);
}  // namespace certificates

}  // namespace vantry
