#include "cloud/azure/connection_string.h"

#include <map>

#include "base/strings.h"
#include "cloud/azure/shared_key.h"
#include "web/http.h"

namespace vantry::azure {

namespace {

// The key of the development account is published with the emulator and opens nothing else.
constexpr const char* kDevelopmentKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
constexpr const char* kDevelopmentHost = "http://127.0.0.1";
constexpr const char* kDevelopmentBlobPort = "10000";

// The settings this program reads, by their lower-cased names, with the spelling errors show.
const std::map<std::string, std::string>& knownSettings() {
  static const std::map<std::string, std::string> settings = {
      {"accountname", "AccountName"},
      {"accountkey", "AccountKey"},
      {"sharedaccesssignature", "SharedAccessSignature"},
      {"blobendpoint", "BlobEndpoint"},
      {"defaultendpointsprotocol", "DefaultEndpointsProtocol"},
      {"endpointsuffix", "EndpointSuffix"},
      {"usedevelopmentstorage", "UseDevelopmentStorage"},
      {"developmentstorageproxyuri", "DevelopmentStorageProxyUri"},
  };
  return settings;
}

Result<std::string> endpointUrl(std::string url, const std::string& setting, const std::string& where) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (Status st = ValidateUrl(url); !st.ok())
    return Status::Error("the connection string in " + where + " has an invalid " + setting + ": " + st.message());
  if (url.find_first_of("?#") != std::string::npos || url.find('@') != std::string::npos)
    return Status::Error("the connection string in " + where + " has an invalid " + setting +
                         ": it must be a URL without user information or query");
  return url;
}

}  // namespace

Result<ConnectionString> ParseConnectionString(std::string_view text, std::string_view source) {
  const std::string where(source);
  auto fail = [&](const std::string& why) {
    return Result<ConnectionString>(Status::Error("the connection string in " + where + " " + why));
  };
  std::map<std::string, std::string> values;
  for (const std::string& part : Split(text, ";")) {
    if (TrimSpace(part).empty()) continue;
    size_t eq = part.find('=');
    // The part is not shown: it may be a piece of a key.
    if (eq == std::string::npos) return fail("has a part without \"=\"; settings are Key=Value, separated by \";\"");
    std::string name = ToLower(TrimSpace(part.substr(0, eq)));
    auto known = knownSettings().find(name);
    if (known == knownSettings().end()) continue;
    if (values.count(name)) return fail("sets " + known->second + " twice");
    values[name] = TrimSpace(part.substr(eq + 1));
  }
  auto get = [&](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };

  ConnectionString out;
  if (ToLower(get("usedevelopmentstorage")) == "true") {
    for (const char* other : {"accountname", "accountkey", "sharedaccesssignature", "blobendpoint",
                              "defaultendpointsprotocol", "endpointsuffix"})
      if (values.count(other))
        return fail("sets UseDevelopmentStorage=true, which takes no " + knownSettings().at(other));
    std::string host = get("developmentstorageproxyuri");
    if (host.empty()) host = kDevelopmentHost;
    while (!host.empty() && host.back() == '/') host.pop_back();
    auto endpoint = endpointUrl(host + ":" + kDevelopmentBlobPort + "/" + kDevelopmentAccount,
                                "DevelopmentStorageProxyUri", where);
    if (!endpoint.ok()) return endpoint.status();
    out.accountName = kDevelopmentAccount;
    out.accountKey = kDevelopmentKey;
    out.blobEndpoint = *endpoint;
    out.developmentStorage = true;
    return out;
  }

  out.accountName = get("accountname");
  out.accountKey = get("accountkey");
  std::string sas = get("sharedaccesssignature");
  if (!out.accountName.empty()) {
    if (Status st = ValidateAccountName(out.accountName); !st.ok()) return fail("has an invalid AccountName: " + st.message());
  }
  if (!out.accountKey.empty() && !sas.empty()) return fail("sets both AccountKey and SharedAccessSignature; give one");
  if (out.accountKey.empty() && sas.empty()) return fail("has neither AccountKey nor SharedAccessSignature");
  if (!out.accountKey.empty() && out.accountName.empty()) return fail("has an AccountKey but no AccountName");
  if (!sas.empty()) {
    auto token = SasToken::Parse(sas, where + " (SharedAccessSignature)");
    if (!token.ok()) return token.status();
    out.sas = std::move(token).value();
  }

  std::string blob = get("blobendpoint");
  if (!blob.empty()) {
    auto endpoint = endpointUrl(blob, "BlobEndpoint", where);
    if (!endpoint.ok()) return endpoint.status();
    out.blobEndpoint = *endpoint;
    return out;
  }
  if (out.accountName.empty()) return fail("has neither AccountName nor BlobEndpoint");
  std::string protocol = ToLower(get("defaultendpointsprotocol"));
  if (protocol.empty()) protocol = "https";
  if (protocol != "https" && protocol != "http") return fail("has a DefaultEndpointsProtocol other than https or http");
  std::string suffix = get("endpointsuffix");
  if (suffix.empty()) suffix = "core.windows.net";
  auto endpoint = endpointUrl(protocol + "://" + out.accountName + ".blob." + suffix, "EndpointSuffix", where);
  if (!endpoint.ok()) return endpoint.status();
  out.blobEndpoint = *endpoint;
  return out;
}

}  // namespace vantry::azure
