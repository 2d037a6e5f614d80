#include "config_generator/commands/nodeconfig.h"

#include "cli/strings.h"

namespace vantry {

std::string NodeConfig::Format() const {
  std::string out;
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + ": " + value + "\n";
  };
  auto number = [&](const char* key, int64_t value) {
    if (value > 0) out += std::string(key) + ": " + std::to_string(value) + "\n";
  };
  out += "ClusterSize: " + std::to_string(ClusterSize) + "\n";
  out += std::string("DiscoverViaDns: ") + (DiscoverViaDns ? "true" : "false") + "\n";
  text("ClusterDns", ClusterDns);
  text("GossipSeed", GossipSeed);
  number("GossipIntervalMs", GossipIntervalMs);
  number("GossipTimeoutMs", GossipTimeoutMs);
  text("IntIp", IntIp);
  text("ExtIp", ExtIp);
  number("IntTcpHeartbeatTimeout", IntTcpHeartbeatTimeout);
  number("IntTcpHeartbeatInterval", IntTcpHeartbeatInterval);
  number("ExtTcpHeartbeatTimeout", ExtTcpHeartbeatTimeout);
  number("ExtTcpHeartbeatInterval", ExtTcpHeartbeatInterval);
  text("Db", Db);
  text("Index", Index);
  text("Log", Log);
  std::string level = ToLower(RunProjections);
  if (level == "none" || level == "system" || level == "all") out += "RunProjections: " + RunProjections + "\n";
  return out;
}

}  // namespace vantry
