// The Azurite blob service of this test process (tests/support/test_services.h), with an account
// of our own beside the well-known development account, so that tests can check that its key
// never shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_services.h"

namespace vantry::test {

inline constexpr const char* kTestAccount = "vantrytest";
inline constexpr const char* kTestKey = "dmFudHJ5LXNlY3JldC1rZXktZm9yLXRlc3RzLTk4NzY1NDMyMQ==";

struct Azurite {
  std::string endpoint;  // http://127.0.0.1:PORT/vantrytest
  std::string account = kTestAccount;
  std::string key = kTestKey;
};

inline const TestService& AzuriteService() {
  // Read by Azurite when it starts: the accounts it serves, as name:key pairs.
  std::string accounts = kTestAccount;
  accounts.append(":").append(kTestKey);
  setenv("AZURITE_ACCOUNTS", accounts.c_str(), 1);
  return SharedService("azurite");
}

inline Azurite AzuriteOf(const TestService& service) {
  std::string base = service.Get("AZURITE_BLOB_ENDPOINT");
  Azurite a;
  a.endpoint = base.substr(0, base.rfind('/')) + "/" + kTestAccount;
  return a;
}

}  // namespace vantry::test

// Makes `azurite` the running service, or skips (no node) or fails (it did not start) the test.
#define REQUIRE_AZURITE()                                                              \
  const ::vantry::test::TestService& azuriteService = ::vantry::test::AzuriteService(); \
  if (!azuriteService.error.empty()) FAIL() << azuriteService.error;                   \
  if (!azuriteService.skipReason.empty()) GTEST_SKIP() << azuriteService.skipReason;   \
  const ::vantry::test::Azurite azurite = ::vantry::test::AzuriteOf(azuriteService)
