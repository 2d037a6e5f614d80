#include <gtest/gtest.h>

#include <filesystem>

#include "config_generator/commands/yaml_reader.h"
#include "support/file_mode.h"
#include "support/run_cli.h"

namespace vantry::test {
namespace {

RunResult createConfig(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), {"config_generator", "create_config"});
  RunOptions o;
  o.cwd = cwd;
  return RunCli(args, o);
}

const std::string kEven =
    "<date> [warning] the number of nodes in the cluster (4) is even. This is not recommended as it can result in "
    "two masters in the case of a network partition.\n\n";
const std::string kNoSeed = "<date> [warning] node discovery is set to gossip seed, but internal ips were not provided\n";
const std::string kNoDns = "<date> [warning] node discovery is set to dns, but no dns name was provided.\n";

TEST(CreateConfig, ThreeCloudNodesWithGossipSeeds) {
  auto result = createConfig({"-node_count", "3", "-network_type", "cloud", "-internal_ips", "10.0.0.1,10.0.0.2,10.0.0.3",
                         "-run_projections", "all", "-db", "/data/db", "-index", "/data/index", "-log", "/var/log"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(MaskLogDates(result.err), "<date> node 0 config:\n<date> node 1 config:\n<date> node 2 config:\n");
  auto node = [](const char* seeds, const char* ip) {
    return std::string("ClusterSize: 3\nDiscoverViaDns: false\nGossipSeed: ") + seeds +
           "\nGossipIntervalMs: 2000\nGossipTimeoutMs: 2500\nIntIp: " + ip +
           "\nExtIp: 0.0.0.0\nIntTcpHeartbeatTimeout: 2500\nIntTcpHeartbeatInterval: 1000\n"
           "ExtTcpHeartbeatTimeout: 2500\nExtTcpHeartbeatInterval: 1000\nDb: /data/db\nIndex: /data/index\n"
           "Log: /var/log\nRunProjections: all\n\n";
  };
  EXPECT_EQ(result.out, node("10.0.0.2:2112,10.0.0.3:2112", "10.0.0.1") + node("10.0.0.1:2112,10.0.0.3:2112", "10.0.0.2") +
                       node("10.0.0.1:2112,10.0.0.2:2112", "10.0.0.3"));
}

TEST(CreateConfig, NodeTextsForTheOtherShapesOfCluster) {
  struct Case {
    std::vector<std::string> args;
    std::string firstNode;  // the text of node 0
    std::string warnings;   // what the log shows before the first "node 0 config:"
  } cases[] = {
      {{}, "ClusterSize: 1\nDiscoverViaDns: false\nIntIp: 0.0.0.0\nExtIp: 0.0.0.0\nRunProjections: none\n", ""},
      {{"-network_type", "cloud"},
       "ClusterSize: 1\nDiscoverViaDns: false\nIntIp: 0.0.0.0\nExtIp: 0.0.0.0\nIntTcpHeartbeatTimeout: 2500\n"
       "IntTcpHeartbeatInterval: 1000\nExtTcpHeartbeatTimeout: 2500\nExtTcpHeartbeatInterval: 1000\n"
       "RunProjections: none\n",
       ""},
      // Values are recognised in any letter case; the projection level keeps the case typed.
      {{"-gossip_discovery", "GOSSIPSEED", "-network_type", "CLOUD", "-run_projections", "ALL"},
       "ClusterSize: 1\nDiscoverViaDns: false\nIntIp: 0.0.0.0\nExtIp: 0.0.0.0\nIntTcpHeartbeatTimeout: 2500\n"
       "IntTcpHeartbeatInterval: 1000\nExtTcpHeartbeatTimeout: 2500\nExtTcpHeartbeatInterval: 1000\n"
       "RunProjections: ALL\n",
       ""},
      {{"-node_count", "3", "-gossip_discovery", "dns", "-dns_name", "cluster.local", "-internal_ips",
        "10.0.0.1,10.0.0.2,10.0.0.3", "-external_ips", "1.2.3.4,1.2.3.5,::1"},
       "ClusterSize: 3\nDiscoverViaDns: true\nClusterDns: cluster.local\nIntIp: 10.0.0.1\nExtIp: 1.2.3.4\n"
       "RunProjections: none\n",
       ""},
      {{"-node_count", "3", "-gossip_discovery", "Dns"},
       "ClusterSize: 3\nDiscoverViaDns: true\nIntIp: 0.0.0.0\nExtIp: 0.0.0.0\nRunProjections: none\n",
       kNoDns + kNoDns + kNoDns},
      {{"-node_count", "3"}, "ClusterSize: 3\nDiscoverViaDns: false\nIntIp: 0.0.0.0\nExtIp: 0.0.0.0\nRunProjections: none\n",
       kNoSeed + kNoSeed + kNoSeed},
      {{"-node_count", "4", "-internal_ips", "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4"},
       "ClusterSize: 4\nDiscoverViaDns: false\nGossipSeed: 10.0.0.2:2112,10.0.0.3:2112,10.0.0.4:2112\n"
       "IntIp: 10.0.0.1\nExtIp: 0.0.0.0\nRunProjections: none\n",
       kEven + kEven + kEven + kEven},
      // Every node warns about what concerns the whole cluster, in node order.
      {{"-node_count", "4"}, "ClusterSize: 4\nDiscoverViaDns: false\nIntIp: 0.0.0.0\nExtIp: 0.0.0.0\nRunProjections: none\n",
       kEven + kNoSeed + kEven + kNoSeed + kEven + kNoSeed + kEven + kNoSeed},
  };
  for (const auto& c : cases) {
    auto r = createConfig(c.args);
    std::string label = c.args.empty() ? "defaults" : c.args[0] + " " + c.args[1];
    ASSERT_EQ(r.exitCode, 0) << label << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2), c.firstNode + "\n") << label;
    std::string err = MaskLogDates(r.err);
    EXPECT_EQ(err.substr(0, err.find("<date> node 0 config:\n")), c.warnings) << label;
  }
}

TEST(CreateConfig, ValidationStopsAtTheFirstBrokenOption) {
  struct Case {
    std::vector<std::string> args;
    std::string details;
  } cases[] = {
      {{"-node_count", "0"}, "the node count must be greater than 1"},
      {{"-node_count", "-5"}, "the node count must be greater than 1"},
      {{"-gossip_discovery", "Multicast", "-network_type", "wan"},
       "Multicast is not a valid gossip discovery option. Valid options are 'gossipseed' or 'dns'"},
      {{"-network_type", "WAN", "-run_projections", "x"},
       "WAN is not a valid network type option. Valid options are 'lan' or 'cloud'"},
      {{"-run_projections", "Some", "-internal_ips", "x"},
       "some is not a valid projection type. Valid options are 'none', 'system', 'all'"},
      {{"-node_count", "2", "-internal_ips", "10.0.0.1, 10.0.0.2"}, " 10.0.0.2 is not a valid IP address"},
      {{"-internal_ips", "10.0.0.1,"}, " is not a valid IP address"},
      {{"-node_count", "3", "-internal_ips", "10.0.0.1,10.0.0.2", "-external_ips", "bad"},
       "the number of internal ip addresses do not match the number of nodes"},
      {{"-node_count", "2", "-external_ips", "10.0.0.1,fe80::1%eth0"}, "fe80::1%eth0 is not a valid IP address"},
      {{"-node_count", "2", "-external_ips", "10.0.0.1"},
       "the number of external ip addresses do not match the number of nodes"},
  };
  for (const auto& c : cases) {
    auto r = createConfig(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.details;
    EXPECT_EQ(r.out, "") << c.details;
    EXPECT_EQ(r.err, Colored("[error] failed to parse create options. details: " + c.details) + "\n");
  }
}

TEST(CreateConfig, WritesOneFilePerNodeIntoANewPrivateDirectory) {
  std::string dir = MakeTempDir();
  auto found = createConfig({"-output", "out//a/./b/../c/", "-node_count", "2", "-internal_ips", "10.0.0.1,10.0.0.2"},
                        dir);
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, "");
  EXPECT_EQ(MaskLogDates(found.err),
            "<date> [warning] the number of nodes in the cluster (2) is even. This is not recommended as it can "
            "result in two masters in the case of a network partition.\n\n"
            "<date> [warning] the number of nodes in the cluster (2) is even. This is not recommended as it can "
            "result in two masters in the case of a network partition.\n\n"
            "<date> Writing out/a/c/node0_vantry.conf\n"
            "<date> Writing out/a/c/node1_vantry.conf\n"
            "<date> Successfully written config files to out//a/./b/../c/\n");
  for (const char* d : {"/out", "/out/a", "/out/a/b", "/out/a/c"}) ExpectMode(dir + d, 0700);
  ExpectMode(dir + "/out/a/c/node0_vantry.conf", 0666);
  EXPECT_EQ(ReadFile(dir + "/out/a/c/node0_vantry.conf"),
            "---\nClusterSize: 2\nDiscoverViaDns: false\nGossipSeed: 10.0.0.2:2112\nIntIp: 10.0.0.1\n"
            "ExtIp: 0.0.0.0\nRunProjections: none\n");
  EXPECT_EQ(ReadFile(dir + "/out/a/c/node1_vantry.conf"),
            "---\nClusterSize: 2\nDiscoverViaDns: false\nGossipSeed: 10.0.0.1:2112\nIntIp: 10.0.0.2\n"
            "ExtIp: 0.0.0.0\nRunProjections: none\n");
}

TEST(CreateConfig, AnExistingFileIsReplacedWhole) {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/node0_vantry.conf", std::string(1000, 'x'));
  auto result = createConfig({"-output", "."}, dir);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(MaskLogDates(result.err), "<date> Writing node0_vantry.conf\n<date> Successfully written config files to .\n");
  EXPECT_EQ(ReadFile(dir + "/node0_vantry.conf"),
            "---\nClusterSize: 1\nDiscoverViaDns: false\nIntIp: 0.0.0.0\nExtIp: 0.0.0.0\nRunProjections: none\n");
}

TEST(CreateConfig, AWriteFailureStopsAtItsNodeAndKeepsTheFilesBefore) {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/plain", "");
  auto result = createConfig({"-output", "plain/sub"}, dir);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("[error] failed to write the config files to plain/sub. details: mkdir plain: not a "
                           "directory") + "\n");

  std::filesystem::create_directories(dir + "/out/node1_vantry.conf");
  result = createConfig({"-output", "out", "-node_count", "3"}, dir);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(MaskLogDates(result.err).substr(MaskLogDates(result.err).find("<date> Writing")),
            "<date> Writing out/node0_vantry.conf\n<date> Writing out/node1_vantry.conf\n" +
                Colored("[error] failed to write the config files to out. details: open out/node1_vantry.conf: is a "
                        "directory") +
                "\n");
  EXPECT_NE(ReadFile(dir + "/out/node0_vantry.conf"), "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out/node2_vantry.conf"));
}

TEST(CreateConfig, ValuesWithLineBreaksOrControlCharactersAreRefusedBeforeAnythingIsWritten) {
  std::string dir = MakeTempDir();
  struct Case {
    std::vector<std::string> args;
    std::string details;
  } cases[] = {
      // A line break would give every node file a key of its own.
      {{"-db", "/data\nRunProjections: all"},
       "-db must not contain line breaks or other control characters: \"/data\\nRunProjections: all\""},
      {{"-index", "/idx\r"}, "-index must not contain line breaks or other control characters: \"/idx\\r\""},
      {{"-log", "a\tb"}, "-log must not contain line breaks or other control characters: \"a\\tb\""},
      {{"-gossip_discovery", "dns", "-dns_name", "c\xe2\x80\xa8x"},
       "-dns_name must not contain line breaks or other control characters: \"c\\u2028x\""},
      // Not used by gossip seed discovery, and still not written anywhere else.
      {{"-dns_name", "c\x1b"}, "-dns_name must not contain line breaks or other control characters: \"c\\x1b\""},
#ifndef _WIN32
      // Windows command lines are UTF-16: no argument can carry bytes that are not UTF-8.
      {{"-db", "d\xff"}, "-db is not valid UTF-8: \"d\\xff\""},
#endif
  };
  for (auto c : cases) {
    c.args.insert(c.args.end(), {"-output", "out"});
    auto r = createConfig(c.args, dir);
    EXPECT_EQ(r.exitCode, 1) << c.details;
    EXPECT_EQ(r.out, "") << c.details;
    EXPECT_EQ(r.err, Colored("[error] failed to parse create options. details: " + c.details) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/out")) << c.details;
  }
}

TEST(CreateConfig, ValuesThatYamlWouldReadDifferentlyAreQuoted) {
  std::string dir = MakeTempDir();
  auto result = createConfig({"-output", ".", "-gossip_discovery", "dns", "-dns_name", "yes", "-db", "data: \"main\"",
                         "-index", " /idx #1", "-log", "/var/log/vantry", "-external_ips", "::1"},
                        dir);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string file = ReadFile(dir + "/node0_vantry.conf");
  EXPECT_EQ(file,
            "---\nClusterSize: 1\nDiscoverViaDns: true\nClusterDns: \"yes\"\nIntIp: 0.0.0.0\nExtIp: \"::1\"\n"
            "Db: \"data: \\\"main\\\"\"\nIndex: \" /idx #1\"\nLog: /var/log/vantry\nRunProjections: none\n");

  if (!HaveYamlReader()) GTEST_SKIP() << "python3 with its yaml module is not installed";
  using Entry = std::pair<std::string, std::pair<std::string, std::string>>;
  auto str = [](const char* key, const std::string& value) { return Entry{key, {"str", value}}; };
  EXPECT_EQ(ReadYamlMapping(dir + "/node0_vantry.conf"),
            (std::vector<Entry>{{"ClusterSize", {"int", "1"}},
                                {"DiscoverViaDns", {"bool", "True"}},
                                str("ClusterDns", "yes"),
                                str("IntIp", "0.0.0.0"),
                                str("ExtIp", "::1"),
                                str("Db", "data: \"main\""),
                                str("Index", " /idx #1"),
                                str("Log", "/var/log/vantry"),
                                str("RunProjections", "none")}));
}

TEST(CreateConfig, HelpText) {
  auto result = createConfig({"-h"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, Colored(
                       "Usage: createconfig [options]\n"
                       "  Generates config files with recommended settings based on the provided options\n\n"
                       "Output Options:\n"
                       "  -output                The destination for the generated config files (if nothing, just "
                       "prints to STDOUT)\n\n"
                       "General Options:\n"
                       "  -db                    The location of the Vantry database\n"
                       "  -index                 The location of the Vantry index\n"
                       "  -log                   The location of the Vantry logs\n"
                       "  -run_projections       The level of projections to run (none, system, all)\n\n"
                       "Cluster Options:\n"
                       "  -node_count            The number of database nodes in the cluster (default: 1)\n"
                       "  -gossip_discovery      How nodes in the cluster will discover each other (gossipseed, dns)\n"
                       "  -dns_name              The DNS name to use for gossip discovery\n\n"
                       "Network Options:\n"
                       "  -network_type          The type of network the nodes will be running in (lan, cloud)\n"
                       "  -internal_ips          The internal IP addresses of the nodes, separated by a comma (node "
                       "order should be the same as other ip arguments)\n"
                       "  -external_ips          The external IP addresses of the nodes, separated by a comma (node "
                       "order should be the same as other ip arguments)") +
                       "\n");
}

}  // namespace
}  // namespace vantry::test
