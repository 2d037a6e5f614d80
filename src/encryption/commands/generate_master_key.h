// encryption generate-master-key: a random master key for the encryption-at-rest plugin, written
// once into a file named after its identifier.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "base/status.h"

namespace vantry {

// The key formats -format accepts; the shell completions offer the same.
inline constexpr std::array<std::string_view, 1> kMasterKeyFormats = {"vantrydb"};

struct GenerateMasterKeyArguments {
  std::string KeyFormat;
  int64_t KeyId = 1;
  std::string OutputDir;
};

class GenerateMasterKey : public LeafCommand {
 public:
  // Failures in red and the backup reminder in yellow: losing this key loses the data.
  GenerateMasterKey(Ui& console, const Config& config)
      : LeafCommand(console, config, UiColors{{34, false}, {0, false}, {31, false}, {33, false}}) {}
  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

namespace encryption {
// The key file's PEM text: the label "VANTRYDB MASTER KEY" around the Base64 of the key on one line.
std::string encodeMasterKeyPem(const unsigned char* key, size_t size);
// Prepares the key directory, checks the format, and returns the new key file's path.
Result<std::string> generateMasterKey(const std::string& format, int64_t id, const std::string& keyDir);
Result<std::string> generateVantrydbMasterKey(int64_t id, const std::string& keyDir);
}  // namespace encryption

}  // namespace vantry
