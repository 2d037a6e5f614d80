// Reads YAML with a real reader (Python's yaml module) to prove what the generated files mean.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/run_cli.h"

namespace vantry::test {

// Whether python3 with its yaml module can be run here.
inline bool HaveYamlReader() {
#ifdef _WIN32
  return false;  // the reader is a Linux program
#endif
  RunOptions options;
  options.binary = "/usr/bin/env";
  return RunCli({"python3", "-c", "import yaml"}, options).exitCode == 0;
}

// The top-level mapping of a YAML file, in file order, as (type name, text) per key: "str" and the
// string itself, or another type's name and Python's text for it. Fails the test when the file
// does not parse.
inline std::vector<std::pair<std::string, std::pair<std::string, std::string>>> ReadYamlMapping(
    const std::string& path) {
  RunOptions options;
  options.binary = "/usr/bin/env";
  auto result = RunCli({"python3", "-c",
                   "import json, sys, yaml\n"
                   "doc = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
                   "print(json.dumps([[k, type(v).__name__, str(v)] for k, v in doc.items()]))\n",
                   path},
                  options);
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> out;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  if (result.exitCode != 0) return out;
  for (const auto& item : nlohmann::json::parse(result.out))
    out.push_back({item[0].get<std::string>(), {item[1].get<std::string>(), item[2].get<std::string>()}});
  return out;
}

}  // namespace vantry::test
