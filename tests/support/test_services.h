// The local stand-ins for the cloud stores (s3rver, azurite), started through scripts/services
// once per test process, on a loopback port of their own, and stopped when the process exits.
#pragma once

#include <map>
#include <string>

namespace vantry::test {

struct TestService {
  // Set when node or npm are missing: the test skips with this reason.
  std::string skipReason;
  // Set when the service could not be started although node and npm exist: the test fails.
  std::string error;
  // The VAR=value lines of scripts/services (S3RVER_ENDPOINT, AZURITE_BLOB_ENDPOINT, ...).
  std::map<std::string, std::string> env;
  std::string Get(const std::string& name) const {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
  }
};

// "s3rver", "azurite" or "azurite-oauth".
const TestService& SharedService(const std::string& name);

}  // namespace vantry::test

// Makes `var` the running service, or skips (no node) or fails (it did not start) the test.
#define REQUIRE_TEST_SERVICE(var, name)                                     \
  const ::vantry::test::TestService& var = ::vantry::test::SharedService(name); \
  if (!var.error.empty()) FAIL() << var.error;                              \
  if (!var.skipReason.empty()) GTEST_SKIP() << var.skipReason
