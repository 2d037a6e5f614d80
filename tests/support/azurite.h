// The Azurite blob service of this test process (tests/support/test_services.h), with an account
// of our own beside the well-known development account, so that tests can check that its key
// never shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cloud/azure/blob_client.h"
#include "cloud/azure/shared_key.h"
#include "support/run_cli.h"
#include "web/http.h"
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
  vantry::test::SetEnv("AZURITE_ACCOUNTS", accounts);
  return SharedService("azurite");
}

inline Azurite AzuriteOf(const TestService& service) {
  std::string base = service.Get("AZURITE_BLOB_ENDPOINT");
  Azurite a;
  a.endpoint = base.substr(0, base.rfind('/')) + "/" + kTestAccount;
  return a;
}

// Breaks the lease on a container at once, as the end of a killed run's lease does within a
// minute: Lease Container with the action break and no break period.
inline bool BreakContainerLease(const Azurite& first, const std::string& container) {
  auto key = vantry::azure::SharedKey::Create(first.account, first.key);
  if (!key.ok()) return false;
  const std::string path = first.endpoint.substr(first.endpoint.find('/', first.endpoint.find("://") + 3)) + "/" + container;
  vantry::HttpRequest request;
  request.method = "PUT";
  request.url = first.endpoint + "/" + container + "?comp=lease&restype=container";
  request.headers = {{"x-ms-lease-action", "break"}, {"x-ms-lease-break-period", "0"}, {"x-ms-date", vantry::azure::HttpDateNow()},
                     {"x-ms-version", vantry::azure::kServiceVersion}, {"Content-Length", "0"}};
  request.headers.emplace_back(
      "Authorization", key->Authorization("PUT", request.headers, path, {{"comp", "lease"}, {"restype", "container"}}));
  std::erase_if(request.headers, [](const auto& h) { return h.first == "Content-Length"; });
  auto response = vantry::SendHttp(request);
  return response.ok() && response->statusCode == 202;
}

}  // namespace vantry::test

// Makes `azurite` the running service, or skips (no node) or fails (it did not start) the test.
#define REQUIRE_AZURITE()                                                              \
  const ::vantry::test::TestService& azuriteService = ::vantry::test::AzuriteService(); \
  if (!azuriteService.error.empty()) FAIL() << azuriteService.error;                   \
  if (!azuriteService.skipReason.empty()) GTEST_SKIP() << azuriteService.skipReason;   \
  const ::vantry::test::Azurite azurite = ::vantry::test::AzuriteOf(azuriteService)
