// The certificate authorities that S3 and STS connections trust instead of the system's store:
// a PEM file named by AWS_CA_BUNDLE, else by ca_bundle in the selected profile.
#pragma once

#include <string>

#include "base/status.h"
#include "cloud/s3/credentials.h"

namespace vantry::s3 {

// The bundle's PEM text; empty when neither names one. A bundle that cannot be read, is empty
// or holds no certificate is an error naming the file.
Result<std::string> LoadCaBundle(const EnvLookup& env);

// The PEM text of the file, checked to hold at least one certificate.
Result<std::string> ReadCaBundle(const std::string& path);

}  // namespace vantry::s3
