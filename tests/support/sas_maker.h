// Shared access signatures made by the tests with an account's key, as the portal and the CLI
// make them: an account SAS for the blob service and a service SAS for one container.
#pragma once

#include <cstdint>
#include <string>

#include "base/percent_encoding.h"
#include "cloud/azure/shared_key.h"
#include "web/http.h"

namespace vantry::test {

inline constexpr const char* kSasVersion = "2022-11-02";

struct SasTerms {
  std::string permissions = "racwdl";
  std::string expiry = "2099-01-01T00:00:00Z";
  std::string start;  // empty: none
};

// ss=b, srt=sco: every container and blob of the account.
inline std::string AccountSas(const std::string& account, const std::string& key, const SasTerms& terms = {}) {
  auto signer = azure::SharedKey::Create(account, key);
  if (!signer.ok()) return "";
  const std::string toSign = account + "\n" + terms.permissions + "\nb\nsco\n" + terms.start + "\n" + terms.expiry +
                             "\n\nhttps,http\n" + kSasVersion + "\n\n";
  std::string sas = std::string("sv=") + kSasVersion + "&ss=b&srt=sco&sp=" + terms.permissions +
                    "&se=" + PercentEncode(terms.expiry) + "&spr=https,http";
  if (!terms.start.empty()) sas += "&st=" + PercentEncode(terms.start);
  return sas + "&sig=" + PercentEncode(signer->Sign(toSign));
}

// sr=c: the container's blobs, and the container's own operations a service SAS allows.
inline std::string ContainerSas(const std::string& account, const std::string& key, const std::string& container,
                                const SasTerms& terms = {}) {
  auto signer = azure::SharedKey::Create(account, key);
  if (!signer.ok()) return "";
  const std::string toSign = terms.permissions + "\n" + terms.start + "\n" + terms.expiry + "\n/blob/" + account + "/" +
                             container + "\n\n\n\n" + kSasVersion + "\nc\n\n\n\n\n\n\n";
  std::string sas = std::string("sv=") + kSasVersion + "&sr=c&sp=" + terms.permissions + "&se=" + PercentEncode(terms.expiry);
  if (!terms.start.empty()) sas += "&st=" + PercentEncode(terms.start);
  return sas + "&sig=" + PercentEncode(signer->Sign(toSign));
}

}  // namespace vantry::test
