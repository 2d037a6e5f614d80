/*
 * Finds which managed identity endpoint the environment offers and asks it for a Blob storage
 * token. FindManagedIdentity turns the variables into a ManagedIdentity, checking the endpoint
 * before anything is sent to it. RequestManagedIdentityToken then builds the request for that
 * kind: App Service and instance metadata need one exchange through RequestToken, while Arc needs
 * a challenge first, whose answer names a local key file. ArcKeyPathAllowed judges that path
 * before the file is read, and the key goes into the second request.
 */
#include "cloud/azure/managed_identity.h"

#include "base/percent_encoding.h"
#include "base/strings.h"
#include "cloud/s3/chain_file.h"
#include "web/url_origin.h"

namespace vantry::azure {

namespace {

constexpr const char* kAppServiceApiVersion = "2019-08-01";
constexpr const char* kArcApiVersion = "2020-06-01";
constexpr const char* kInstanceMetadataApiVersion = "2018-02-01";
constexpr const char* kInstanceMetadataPath = "/metadata/identity/oauth2/token";

// The endpoint may already have a query, so the first separator depends on it: "t?a=1" with b=2
// gives "t?a=1&b=2", and "t" gives "t?b=2". Only values are encoded, so names must be plain.
std::string withQuery(const std::string& endpoint, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string url = endpoint;
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    url += separator + name + "=" + PercentEncode(value);
    separator = '&';
  }
  return url;
}

// Slashes one way and, since Windows paths ignore case, lower case, for comparing directories.
std::string comparable(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The trimming above stops at one character, which keeps the root "/" from becoming empty.
  return ToLower(path);
}

// The variable's name starts each error, so the operator knows which setting to correct. User
// information is removed from the URL before it is quoted, since it may hold a password.
Status checkEndpoint(const std::string& url, const char* variable) {
  if (Status st = ValidateUrl(url); !st.ok()) return Status::Error(std::string(variable) + ": " + st.message());
  // The identity header and the token must not travel in the clear to another machine.
  if (!IdentityEndpointAllowed(url))
    return Status::Error(std::string(variable) + " " + Quote(WithoutUserInfo(url)) +
                         " must use https, or an address of this machine or its own network");
  return Status::Ok();
}

}  // namespace

std::string ManagedIdentity::Name() const {
  switch (kind) {
    case Kind::AppService: return "App Service identity endpoint";
    case Kind::Arc: return "Azure Arc identity endpoint";
    case Kind::InstanceMetadata: break;
  }
  return "instance metadata service";
}

Result<ManagedIdentity> FindManagedIdentity(const EnvLookup& env) {
  ManagedIdentity identity;
  identity.clientId = env("AZURE_CLIENT_ID");
  identity.programData = env("ProgramData");
  std::string endpoint = env("IDENTITY_ENDPOINT");
  if (!endpoint.empty()) {
    // Tested before IDENTITY_HEADER, because Service Fabric sets that variable too and would
    // otherwise be taken for App Service.
    if (!env("IDENTITY_SERVER_THUMBPRINT").empty())
      return Status::Error("the Service Fabric managed identity (IDENTITY_SERVER_THUMBPRINT) is not supported");
    if (Status st = checkEndpoint(endpoint, "IDENTITY_ENDPOINT"); !st.ok()) return st;
    identity.endpoint = endpoint;
    identity.header = env("IDENTITY_HEADER");
    // The header alone decides between App Service and Arc. IMDS_ENDPOINT matters only when the
    // header is empty, and then only its presence counts; requests still go to IDENTITY_ENDPOINT.
    if (!identity.header.empty()) {
      identity.kind = ManagedIdentity::Kind::AppService;
      return identity;
    }
    if (env("IMDS_ENDPOINT").empty())
      return Status::Error("IDENTITY_ENDPOINT is set but neither IDENTITY_HEADER nor IMDS_ENDPOINT is");
    // Refused rather than ignored, since otherwise the token would belong to a different identity
    // than the one the operator named.
    if (!identity.clientId.empty())
      return Status::Error(
          "the Azure Arc managed identity is the machine's own; it takes no AZURE_CLIENT_ID (a user-assigned identity)");
    identity.kind = ManagedIdentity::Kind::Arc;
    return identity;
  }
  std::string host = env("AZURE_POD_IDENTITY_AUTHORITY_HOST");
  if (host.empty()) host = kInstanceMetadataHost;
  while (EndsWith(host, "/")) host.pop_back();
  // Checked after the default is filled in and before the path is added, so the setting must be a
  // host without the token path.
  if (Status st = checkEndpoint(host, "AZURE_POD_IDENTITY_AUTHORITY_HOST"); !st.ok()) return st;
  identity.kind = ManagedIdentity::Kind::InstanceMetadata;
  identity.endpoint = host + kInstanceMetadataPath;
  return identity;
}

// Compares text and does not touch the file system. The directory must match exactly, so a
// subdirectory fails, and so does a path such as "tokens/../x.key", whose directory part ends in
// "..".
bool ArcKeyPathAllowed(const std::string& path, const std::string& programData) {
  std::string compared = comparable(path);
  size_t slash = compared.rfind('/');
  if (slash == std::string::npos) return false;
  std::string directory = compared.substr(0, slash), name = compared.substr(slash + 1);
  // The size test demands a name before the extension: ".key" alone has four characters and is
  // refused, "a.key" has five.
  if (name.size() <= 4 || !EndsWith(name, ".key")) return false;
  if (directory == kArcKeyDirectory) return true;
  // With an empty programData the joined path would start at the root, so the Windows directory is
  // considered only when the variable is set.
  return !programData.empty() &&
         directory == comparable(programData + "/" + kArcKeyDirectoryUnderProgramData);
}

Result<AccessToken> RequestManagedIdentityToken(const ManagedIdentity& identity, const TokenLimits& limits,
                                                Clock::time_point now) {
  const std::string what = "managed identity token from the " + identity.Name();
  std::vector<std::pair<std::string, std::string>> params;
  HttpRequest request;
  switch (identity.kind) {
    case ManagedIdentity::Kind::AppService:
      params = {{"api-version", kAppServiceApiVersion}, {"resource", kStorageResource}};
      request.headers = {{"X-IDENTITY-HEADER", identity.header}};
      break;
    case ManagedIdentity::Kind::Arc:
      params = {{"api-version", kArcApiVersion}, {"resource", kStorageResource}};
      request.headers = {{"Metadata", "true"}};
      break;
    case ManagedIdentity::Kind::InstanceMetadata:
      params = {{"api-version", kInstanceMetadataApiVersion}, {"resource", kStorageResource}};
      request.headers = {{"Metadata", "true"}};
      break;
  }
  // FindManagedIdentity leaves clientId empty for Arc, so this adds a parameter only for the other
  // two kinds. Without it the endpoint uses the system-assigned identity.
  if (!identity.clientId.empty()) params.emplace_back("client_id", identity.clientId);
  request.url = withQuery(identity.endpoint, params);
  request.headers.emplace_back("Accept", "application/json");
  // For instance metadata the header is empty, and the masking skips an empty secret.
  if (identity.kind != ManagedIdentity::Kind::Arc)
    return RequestToken(request, limits, what, {identity.header}, now);

  // Arc first answers with a challenge that names a key file of this machine, readable only by
  // the agent's group; its contents prove that the caller runs here.
  HttpOptions options;
  options.followRedirects = false;
  options.connectTimeoutSeconds = limits.connectTimeoutSeconds;
  options.deadlineSeconds = limits.deadlineSeconds;
  options.maxBodyBytes = size_t(1) << 20;
  // The challenge is sent once, without the retries that RequestToken makes for the second
  // request.
  auto challenge = SendHttp(request, options);
  if (!challenge.ok()) return Status::Error(what + ": " + challenge.message());
  // Even a 200 is an error here, since only a 401 carries the challenge that names the key file.
  if (challenge->statusCode != 401)
    return Status::Error(what + ": the challenge was answered with HTTP Status " + challenge->status +
                         " instead of 401 Unauthorized");
  std::string authenticate = HeaderValue(challenge->headers, "WWW-Authenticate");
  size_t eq = authenticate.find('=');
  // The scheme and "realm" match in any letter case, but the path is cut from the original text,
  // as file names may depend on case. "Basic realm=/d/a.key" gives "/d/a.key".
  if (!StartsWith(ToLower(authenticate), "basic realm=") || eq == std::string::npos)
    return Status::Error(what + ": the challenge names no key file (WWW-Authenticate: Basic realm=...)");
  std::string path = authenticate.substr(eq + 1);
  // The answer chooses which file is read and sent back, so the path must pass before the file is
  // opened.
  if (!ArcKeyPathAllowed(path, identity.programData))
    return Status::Error(what + ": the challenge names " + Quote(path) +
                         ", which is not a .key file of the Arc agent's token directory");
  auto key = s3::ReadChainFile(path, "Azure Arc key file", s3::kMaxTokenFileBytes);
  if (!key.ok()) return Status::Error(what + ": " + key.message());
  if (key->size() > kMaxArcKeyBytes)
    return Status::Error(what + ": the Azure Arc key file " + path + " is larger than 4096 bytes");
  // Added to the same request, so the URL and the Metadata header stay as they were in the
  // challenge. The key is sent as the file holds it, without the Base64 step of ordinary Basic
  // credentials.
  request.headers.emplace_back("Authorization", "Basic " + *key);
  return RequestToken(request, limits, what, {*key}, now);
}

}  // namespace vantry::azure
