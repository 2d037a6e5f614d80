// A storage connection string, as the Azure portal and CLI give it: "Key=Value" settings
// separated by ";". It names the account, its credential (the account key or a shared access
// signature) and where its blob service is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "cloud/azure/sas_token.h"

namespace vantry::azure {

// The storage emulator's published development account, which UseDevelopmentStorage=true names.
inline constexpr const char* kDevelopmentAccount = "devstoreaccount1";

struct ConnectionString {
  std::string accountName;  // empty when only an endpoint and a SAS are given
  std::string accountKey;   // Base64, a secret; empty with a SAS
  std::optional<SasToken> sas;
  // The blob service URL without a trailing "/": BlobEndpoint, else made from the protocol,
  // the account and the endpoint suffix.
  std::string blobEndpoint;
  bool developmentStorage = false;
};

// Settings are matched without regard to case and in any order; those of other services
// (QueueEndpoint, FileEndpoint, ...) are ignored. `source` names where the text came from in the
// errors, which name settings but never quote a value of a secret one.
Result<ConnectionString> ParseConnectionString(std::string_view text, std::string_view source);

}  // namespace vantry::azure
