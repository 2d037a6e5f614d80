// One node's recommended configuration and its text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry {

// Fails, naming the option and showing the value, when the value is not UTF-8 or holds a line
// break or another control character: no YAML scalar on one line can carry those.
Status CheckConfigValue(std::string_view option, std::string_view value);

// The value as a YAML scalar: its own bytes when a YAML reader gives them back unchanged, else
// double-quoted with backslash escapes.
std::string YamlScalar(std::string_view value);

// A zero number or an empty text means "not set"; such a field is left out of the text.
struct NodeConfig {
  int64_t ClusterSize = 0;
  bool DiscoverViaDns = false;
  std::string ClusterDns;
  std::string GossipSeed;
  int64_t GossipIntervalMs = 0;
  int64_t GossipTimeoutMs = 0;
  std::string IntIp;
  std::string ExtIp;
  int64_t IntTcpHeartbeatTimeout = 0;
  int64_t ExtTcpHeartbeatTimeout = 0;
  int64_t IntTcpHeartbeatInterval = 0;
  int64_t ExtTcpHeartbeatInterval = 0;
  std::string Db;
  std::string Index;
  std::string Log;
  std::string RunProjections;

  // "Key: value" lines, each ended by a line feed, in the order the server's documentation uses;
  // text values go through YamlScalar.
  std::string Format() const;
};

}  // namespace vantry
