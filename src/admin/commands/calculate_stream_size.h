// admin calculate_stream_size: walks one stream's feed and logs how much room its events take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "base/status.h"

namespace vantry {

struct CalcStreamSizeArguments {
  std::string StreamName;
};

// The estimated size of one feed entry in bytes: its stream id, event type, data and metadata
// texts plus 82 bytes of record overhead. Data and metadata count 0 when missing or null.
Result<uint64_t> EventSize(const nlohmann::json& entry);

// 1234567 as "1,234,567".
std::string WithThousandsSeparators(int64_t n);
std::string WithThousandsSeparators(uint64_t n);
// A size in base-1000 units: "9 B", "1.5 kB", "1000 kB", "12 MB".
std::string ReadableBytes(uint64_t n);

class CalculateStreamSize : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Calculates the size on disk of the give stream"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
