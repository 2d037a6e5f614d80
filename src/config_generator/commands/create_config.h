// config_generator create_config: recommended node configurations for a planned cluster, printed or
// written one file per node.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "base/status.h"
#include "config_generator/commands/nodeconfig.h"

namespace vantry {

// The values of the options that take one of a few words (compared without regard to case), in the
// order the help text names them; the shell completions offer the same.
inline constexpr std::array<std::string_view, 2> kGossipDiscoveryValues = {"gossipseed", "dns"};
inline constexpr std::array<std::string_view, 2> kNetworkTypeValues = {"lan", "cloud"};
inline constexpr std::array<std::string_view, 3> kRunProjectionsValues = {"none", "system", "all"};

struct CreateConfigArguments {
  int64_t NodeCount = 1;
  std::string GossipDiscovery;
  std::string DnsName;
  std::string NetworkType;
  std::string InternalIps;
  std::string ExternalIps;
  std::string Db;
  std::string Index;
  std::string Log;
  std::string RunProjections;
};

// The checked facts of a cluster. Each node's configuration is derived on demand, so that a large
// node count costs time, not memory.
class ClusterPlan {
 public:
  ClusterPlan(CreateConfigArguments args, std::vector<std::string> internalIps, std::vector<std::string> externalIps)
      : args_(std::move(args)), internalIps_(std::move(internalIps)), externalIps_(std::move(externalIps)) {}

  int64_t NodeCount() const { return args_.NodeCount; }
  // Node i's configuration (node 0 first); its warnings are appended to `warnings`.
  NodeConfig Node(int64_t i, std::vector<std::string>* warnings) const;

 private:
  std::string gossipSeed(const std::string& ownIp) const;

  CreateConfigArguments args_;
  std::vector<std::string> internalIps_;
  std::vector<std::string> externalIps_;
};

// Checks the arguments in order; the first failure is the error.
Result<ClusterPlan> GenerateConfig(const CreateConfigArguments& args);

class CreateConfig : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;

 private:
  Status printConfigs(const ClusterPlan& plan);
  Status writeConfigs(const ClusterPlan& plan, const std::string& dir);
};

}  // namespace vantry
