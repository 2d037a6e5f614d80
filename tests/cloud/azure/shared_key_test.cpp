#include <gtest/gtest.h>

#include "cloud/azure/shared_key.h"

namespace vantry::azure {
namespace {

SharedKey testKey() {
  Result<SharedKey> key = SharedKey::Create("account", "YXpLZXk=");
  EXPECT_TRUE(key.ok()) << key.message();
  return std::move(key).value();
}

TEST(SharedKey, SignsGetWithZeroContentLengthAsEmpty) {
  HttpHeaders headers = {{"Date", "Sun, 21 Jun 2020 12:46:19 GMT"}, {"x-ms-version", "2024-08-04"},
                         {"Content-Length", "0"}};
  EXPECT_EQ(StringToSign("GET", headers, "account", "/path", {}),
            "GET\n\n\n\n\n\nSun, 21 Jun 2020 12:46:19 GMT\n\n\n\n\n\nx-ms-version:2024-08-04\n/account/path");
  EXPECT_EQ(testKey().Authorization("GET", headers, "/path", {}),
            "SharedKey account:h9heYMD+ErrcIkJATG97G3L9gwom0TQYx/cEj4lAJG4=");
}

TEST(SharedKey, CanonicalizesMsHeadersAndQuery) {
  // Headers out of order and in mixed case, a value with blanks to fold, parameters unsorted.
  HttpHeaders headers = {{"x-ms-version", "2024-08-04"},
                         {"X-MS-Meta-Note", "  a   b "},
                         {"Content-Length", "5"},
                         {"x-ms-date", "Sun, 21 Jun 2020 12:46:19 GMT"},
                         {"x-ms-blob-condition-appendpos", "4194304"},
                         {"User-Agent", "not signed"}};
  QueryParams query = {{"restype", "x"}, {"Comp", "appendblock"}};
  std::string path = "/devstoreaccount1/prod/chunk-000000.000000";
  EXPECT_EQ(StringToSign("PUT", headers, "account", path, query),
            "PUT\n\n\n5\n\n\n\n\n\n\n\n\n"
            "x-ms-blob-condition-appendpos:4194304\nx-ms-date:Sun, 21 Jun 2020 12:46:19 GMT\n"
            "x-ms-meta-note:a b\nx-ms-version:2024-08-04\n"
            "/account/devstoreaccount1/prod/chunk-000000.000000\ncomp:appendblock\nrestype:x");
  EXPECT_EQ(testKey().Authorization("PUT", headers, path, query),
            "SharedKey account:6gkibGOvmNq0+h27mJHY7w5V8oRgfBUczfDFWXHQoG0=");
}

TEST(SharedKey, ChecksAccountNameAndKey) {
  struct Case {
    const char* account;
    const char* key;
    const char* error;  // empty: accepted
  } cases[] = {
      {"abc", "YXpLZXk=", ""},
      {"abcdefghijklmnopqrstuvw4", "YXpLZXk=", ""},
      {"ab", "YXpLZXk=", "the storage account name must be 3 to 24 characters long"},
      {"abcdefghijklmnopqrstuvwxy", "YXpLZXk=", "the storage account name must be 3 to 24 characters long"},
      {"Account", "YXpLZXk=", "the storage account name may contain only lower-case letters and digits"},
      {"my-account", "YXpLZXk=", "the storage account name may contain only lower-case letters and digits"},
      {"account", "", "the storage account key is empty"},
      {"account", "YXpLZXk", "the storage account key is not valid Base64"},
      {"account", "YXp*ZXk=", "the storage account key is not valid Base64"},
  };
  for (const Case& c : cases) {
    Result<SharedKey> key = SharedKey::Create(c.account, c.key);
    EXPECT_EQ(key.message(), c.error) << c.account << " " << c.key;
  }
}

}  // namespace
}  // namespace vantry::azure
