// admin db_stats: per-stream and per-event-type totals of a database's chunk files, as CSV files
// (the engine is admin/scan/stats_scan.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"

namespace vantry {

struct DBStatsArguments {
  std::string DatabasePath;
  int64_t ReadBufferSize = 4096;
  int64_t MaxParallelismDegree = 1;
};

class DBStats : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
