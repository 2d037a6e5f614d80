// One Azurite blob service per test process, started on first use through scripts/services on a
// free loopback port and stopped by its process id when the process ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "support/run_cli.h"

namespace vantry::test {

struct Azurite {
  std::string endpoint;  // http://127.0.0.1:PORT/ACCOUNT
  std::string account;
  std::string key;
  std::string error;     // why it could not be started
  bool missingNode = false;
};

// An account of our own, so that tests can check that its key never shows.
inline constexpr const char* kTestAccount = "vantrytest";
inline constexpr const char* kTestKey = "dmFudHJ5LXNlY3JldC1rZXktZm9yLXRlc3RzLTk4NzY1NDMyMQ==";

inline const Azurite& AzuriteService() {
  static Azurite service;
  static std::once_flag once;
  std::call_once(once, [] {
    static std::string state = MakeTempDir("vantry-azurite");
    std::string script = std::string(VANTRY_SOURCE_DIR) + "/scripts/services";
    RunOptions options;
    options.binary = script;
    options.timeoutSeconds = 240;
    options.env["AZURITE_ACCOUNTS"] = std::string(kTestAccount) + ":" + kTestKey;
    RunResult r = RunCli({"start", "azurite", state}, options);
    if (r.exitCode != 0) {
      service.missingNode = r.exitCode == 3;
      service.error = r.err;
      return;
    }
    std::map<std::string, std::string> vars;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::string base = vars["AZURITE_BLOB_ENDPOINT"];
    base = base.substr(0, base.rfind('/'));
    service.endpoint = base + "/" + kTestAccount;
    service.account = kTestAccount;
    service.key = kTestKey;
    std::atexit([] {
      RunOptions stop;
      stop.binary = std::string(VANTRY_SOURCE_DIR) + "/scripts/services";
      RunCli({"stop", "azurite", state}, stop);
    });
  });
  return service;
}

// Skips the test when node and npm are absent, fails it when Azurite would not start.
#define REQUIRE_AZURITE()                                                                         \
  const ::vantry::test::Azurite& azurite = ::vantry::test::AzuriteService();                      \
  if (azurite.missingNode) GTEST_SKIP() << "node and npm are not installed: Azurite cannot run"; \
  ASSERT_TRUE(azurite.error.empty()) << "Azurite did not start: " << azurite.error

}  // namespace vantry::test
