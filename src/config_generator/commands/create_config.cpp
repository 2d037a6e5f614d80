#include "config_generator/commands/create_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/ip_literal.h"
#include "cli/logger.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "platform/console.h"
#include "platform/secure_file.h"

namespace vantry {

namespace {
constexpr const char* kGossipSeedPort = "2112";

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

Result<std::vector<std::string>> parseIpList(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (auto& piece : Split(text, ",")) {
    if (!ParseIpLiteral(piece)) return Status::Error(piece + " is not a valid IP address");
    out.push_back(std::move(piece));
  }
  return out;
}
}  // namespace

Result<ClusterPlan> GenerateConfig(const CreateConfigArguments& args) {
  if (args.NodeCount < 1) return Status::Error("the node count must be greater than 1");
  std::string discovery = ToLower(args.GossipDiscovery);
  if (!oneOf(kGossipDiscoveryValues, discovery))
    return Status::Error(args.GossipDiscovery +
                         " is not a valid gossip discovery option. Valid options are 'gossipseed' or 'dns'");
  std::string network = ToLower(args.NetworkType);
  if (!oneOf(kNetworkTypeValues, network))
    return Status::Error(args.NetworkType + " is not a valid network type option. Valid options are 'lan' or 'cloud'");
  std::string projections = ToLower(args.RunProjections);
  if (!oneOf(kRunProjectionsValues, projections))
    return Status::Error(projections + " is not a valid projection type. Valid options are 'none', 'system', 'all'");

  auto internal = parseIpList(args.InternalIps);
  if (!internal.ok()) return internal.status();
  if (!internal->empty() && int64_t(internal->size()) != args.NodeCount)
    return Status::Error("the number of internal ip addresses do not match the number of nodes");
  auto external = parseIpList(args.ExternalIps);
  if (!external.ok()) return external.status();
  if (!external->empty() && int64_t(external->size()) != args.NodeCount)
    return Status::Error("the number of external ip addresses do not match the number of nodes");
  // These go into the files as they were typed; a line break would add keys of its own.
  for (const auto& [option, value] : {std::pair<const char*, const std::string&>{"dns_name", args.DnsName},
                                      {"db", args.Db},
                                      {"index", args.Index},
                                      {"log", args.Log}}) {
    Status s = CheckConfigValue(option, value);
    if (!s.ok()) return s;
  }
  return ClusterPlan(args, std::move(internal).value(), std::move(external).value());
}

std::string ClusterPlan::gossipSeed(const std::string& ownIp) const {
  std::vector<std::string> seeds;
  for (const auto& ip : internalIps_)
    if (!ip.empty() && ip != ownIp) seeds.push_back(ip + ":" + kGossipSeedPort);
  return Join(seeds, ",");
}

NodeConfig ClusterPlan::Node(int64_t index, std::vector<std::string>* warnings) const {
  const int64_t count = args_.NodeCount;
  NodeConfig node;
  node.ClusterSize = count;
  node.IntIp = internalIps_.empty() ? "0.0.0.0" : internalIps_[size_t(index)];
  node.ExtIp = externalIps_.empty() ? "0.0.0.0" : externalIps_[size_t(index)];
  if (count % 2 == 0)
    warnings->push_back(Format("the number of nodes in the cluster (%lld) is even. This is not recommended as it "
                               "can result in two masters in the case of a network partition.\n",
                               static_cast<long long>(count)));
  node.Db = args_.Db;
  node.Index = args_.Index;
  node.Log = args_.Log;
  node.RunProjections = args_.RunProjections;

  if (ToLower(args_.GossipDiscovery) == "dns") {
    node.DiscoverViaDns = true;
    node.ClusterDns = args_.DnsName;
    if (node.ClusterDns.empty() && count >= 2)
      warnings->push_back("node discovery is set to dns, but no dns name was provided.");
  } else {
    node.DiscoverViaDns = false;
    node.GossipSeed = gossipSeed(node.IntIp);
    if (node.GossipSeed.empty() && count >= 2)
      warnings->push_back("node discovery is set to gossip seed, but internal ips were not provided");
  }

  if (ToLower(args_.NetworkType) == "cloud") {
    node.IntTcpHeartbeatInterval = 1000;
    node.IntTcpHeartbeatTimeout = 2500;
    node.ExtTcpHeartbeatInterval = 1000;
    node.ExtTcpHeartbeatTimeout = 2500;
    if (count >= 2) {
      node.GossipIntervalMs = 2000;
      node.GossipTimeoutMs = 2500;
    }
  }
  return node;
}

std::string CreateConfig::Help() {
  return TrimSpace(R"(
Usage: createconfig [options]
  Generates config files with recommended settings based on the provided options

Output Options:
  -output                The destination for the generated config files (if nothing, just prints to STDOUT)

General Options:
  -db                    The location of the Vantry database
  -index                 The location of the Vantry index
  -log                   The location of the Vantry logs
  -run_projections       The level of projections to run (none, system, all)

Cluster Options:
  -node_count            The number of database nodes in the cluster (default: 1)
  -gossip_discovery      How nodes in the cluster will discover each other (gossipseed, dns)
  -dns_name              The DNS name to use for gossip discovery

Network Options:
  -network_type          The type of network the nodes will be running in (lan, cloud)
  -internal_ips          The internal IP addresses of the nodes, separated by a comma (node order should be the same as other ip arguments)
  -external_ips          The external IP addresses of the nodes, separated by a comma (node order should be the same as other ip arguments)
)");
}

std::string CreateConfig::Synopsis() {
  return "Generates config files with recommended settings based on the provided options.";
}

int CreateConfig::Run(const std::vector<std::string>& args) {
  CreateConfigArguments arguments;
  std::string output;
  FlagSet flags = NewFlagSet("create");
  flags.String("output", &output, "");
  flags.Int64("node_count", &arguments.NodeCount, 1);
  flags.String("gossip_discovery", &arguments.GossipDiscovery, "gossipseed");
  flags.String("dns_name", &arguments.DnsName, "");
  flags.String("network_type", &arguments.NetworkType, "lan");
  flags.String("internal_ips", &arguments.InternalIps, "");
  flags.String("external_ips", &arguments.ExternalIps, "");
  flags.String("db", &arguments.Db, "");
  flags.String("index", &arguments.Index, "");
  flags.String("log", &arguments.Log, "");
  flags.String("run_projections", &arguments.RunProjections, "none");
  if (!ParseFlags(flags, args)) return 1;

  auto plan = GenerateConfig(arguments);
  if (!plan.ok()) {
    ui_.Error("[error] failed to parse create options. details: " + plan.message());
    return 1;
  }

  // Every warning comes before the first configuration; they are derived again per node rather
  // than kept, like the configurations themselves.
  for (int64_t i = 0; i < plan->NodeCount(); ++i) {
    std::vector<std::string> warnings;
    (void)plan->Node(i, &warnings);
    for (const auto& w : warnings) LogLine("[warning] " + w + "\n");
  }

  if (output.empty()) {
    Status status = printConfigs(*plan);
    if (!status.ok()) {
      ui_.Error("[error] failed to print the config files. details: " + status.message());
      return 1;
    }
    return 0;
  }
  Status outcome = writeConfigs(*plan, output);
  if (!outcome.ok()) {
    ui_.Error(Format("[error] failed to write the config files to %s. details: %s", output.c_str(),
                     outcome.message().c_str()));
    return 1;
  }
  LogLine(Format("Successfully written config files to %s\n", output.c_str()));
  return 0;
}

Status CreateConfig::printConfigs(const ClusterPlan& plan) {
  std::vector<std::string> ignored;
  for (int64_t i = 0; i < plan.NodeCount(); ++i) {
    LogLine(Format("node %lld config:\n", static_cast<long long>(i)));
    if (!platform::WriteAllFd(1, plan.Node(i, &ignored).Format() + "\n")) {
      std::string reason = std::strerror(errno);
      if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
      return Status::Error("write /dev/stdout: " + reason);
    }
    ignored.clear();
  }
  return Status::Ok();
}

Status CreateConfig::writeConfigs(const ClusterPlan& plan, const std::string& dir) {
  platform::FileStatus made = platform::MakeDirectories(dir, 0700);
  if (!made.ok()) return Status::Error(made.message);
  std::vector<std::string> ignored;
  for (int64_t i = 0; i < plan.NodeCount(); ++i) {
    std::string path = path::clean(dir + "/" + Format("node%lld_vantry.conf", static_cast<long long>(i)));
    LogLine("Writing " + path);
    platform::FileStatus written = platform::WriteFileWithMode(path, "---\n" + plan.Node(i, &ignored).Format(), 0666,
                                                               platform::CreateMode::Truncate);
    if (!written.ok()) return Status::Error(written.message);
    ignored.clear();
  }
  return Status::Ok();
}

}  // namespace vantry
