// admin scan_broken_linktos: finds streams that begin with linkTo events whose targets are gone
// and writes the safe truncate-before positions and the space truncating would free (the engine
// is admin/scan/link_scan.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry {

struct ScanBrokenLinkTosArguments {
  std::string DatabasePath;
  int64_t ReadBufferSize = 4096;
  bool EnableResume = false;
};

class ScanBrokenLinkTos : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
