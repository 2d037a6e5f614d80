#include "admin/commands/s3_verify.h"

#include "base/strings.h"
#include "cli/required_options.h"

namespace vantry {

std::string S3Verify::Help() {
  return TrimSpace(R"(
Usage: s3_verify [options]
  Verifies a Vantry database backup in an S3 bucket without restoring it
Options:
  -databasedestination      The key prefix in the s3 bucket of the backup's data files
  -s3bucket                 The name of the S3 bucket
  -indexdestination         The key prefix of the backup's index files (default: databasedestination/index)
  -awsregion                The AWS region of the bucket
  -awsaccesskeyid           The AWS access key to use (if not provided, use environment variables)
  -awssecretkey             The AWS secret key to use (if not provided, use environment variables)
  -awstoken                 The AWS token to use
  -maxretrycount            The number of times to retry a read before reporting it failed (default: 3)
  -readconcurrency          The number of ranged reads in flight at once (default: 8)
  -treatwarningsaserrors    Treat warnings as errors (default: false)

The stored objects are read and never changed. An output file called 'verify_db.error.log' will be written to the current working directory.
)");
}

int S3Verify::Run(const std::vector<std::string>& args) {
  S3VerifyArguments arguments;
  FlagSet flags = NewFlagSet("s3_verify");
  arguments.Store.Declare(flags);
  flags.Int64("maxretrycount", &arguments.Verify.MaxRetryCount, 3);
  arguments.Verify.Declare(flags);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"databasedestination", arguments.Store.DatabaseDestination},
                            {"s3bucket", arguments.Store.S3Bucket},
                            {"awsregion", arguments.Store.AwsRegion}}))
    return 1;
  return RunStoreVerify(ui_, config_, arguments.Store, arguments.Verify);
}

}  // namespace vantry
