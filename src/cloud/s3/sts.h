// The two requests of the AWS Security Token Service that turn a role into temporary
// credentials: AssumeRole, signed with the credentials of a source, and
// AssumeRoleWithWebIdentity, which carries an identity provider's token instead of a signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "cloud/s3/credentials.h"

namespace vantry::s3 {

// scheme://host[:port] of the service: AWS_ENDPOINT_URL_STS, else AWS_ENDPOINT_URL, else the
// regional endpoint https://sts.REGION.amazonaws.com (amazonaws.com.cn in the China regions).
// The answers carry secret keys and a web identity token is a bearer secret, so an endpoint
// given in the environment must use https unless it is a loopback address.
Result<std::string> StsEndpoint(const std::string& region, const EnvLookup& env);

struct StsTarget {
  std::string endpoint;     // from StsEndpoint
  std::string region;       // the signing region
  std::string caBundlePem;  // trusted instead of the system's roots when set
  long deadlineSeconds = kStsDeadlineSeconds;  // the whole of one request
};

struct AssumeRoleRequest {
  std::string roleArn;
  std::string sessionName;
  std::string externalId;                  // empty: not sent
  std::optional<int64_t> durationSeconds;  // not sent when absent
};

struct WebIdentityRequest {
  std::string roleArn;
  std::string sessionName;
  std::string token;
  std::optional<int64_t> durationSeconds;
};

Result<Credentials> AssumeRole(const StsTarget& target, const AssumeRoleRequest& request, const Credentials& source);
Result<Credentials> AssumeRoleWithWebIdentity(const StsTarget& target, const WebIdentityRequest& request);

// The form body of an STS request, names in the order given, values percent-encoded.
std::string StsFormBody(const std::vector<std::pair<std::string, std::string>>& fields);

// The credentials of an <AssumeRoleResponse> or <AssumeRoleWithWebIdentityResponse>; an
// <ErrorResponse> becomes its code and message. Messages never quote the secrets.
Result<Credentials> ParseStsResponse(const std::string& body, const std::string& operation);

// A session name for a role: "vantry-cli-" and the time in milliseconds, within the 2 to 64
// characters STS allows.
std::string DefaultSessionName();

}  // namespace vantry::s3
