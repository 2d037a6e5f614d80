#include "admin/commands/s3_restore.h"

#include "admin/backup/store_command_runner.h"
#include "cli/required_options.h"
#include "base/strings.h"

namespace vantry {

std::string S3Restore::Help() {
  return TrimSpace(R"(
Usage: s3_restore [options]
  Restores an Vantry database from an S3 bucket
Options:
  -databasesource           The local data directory to empty and restore into
  -databasedestination      The key prefix in the s3 bucket to restore the data files from
  -s3bucket                 The name of the S3 bucket
  -indexsource              The local index directory to empty and restore into (default: databasesource/index)
  -indexdestination         The key prefix to restore the index files from (default: databasedestination/index)
  -awsregion                The AWS region of the bucket
  -awsaccesskeyid           The AWS access key to use (if not provided, use environment variables)
  -awssecretkey             The AWS secret key to use (if not provided, use environment variables)
  -awstoken                 The AWS token to use
  -y                        Automatically confirm prompt to delete all files from the destination folder
)");
}

int S3Restore::Run(const std::vector<std::string>& args) {
  S3RestoreArguments arguments;
  FlagSet flags = NewFlagSet("s3_restore");
  arguments.Database.Declare(flags);
  arguments.Store.Declare(flags);
  flags.Bool("y", &arguments.AutoYes, false);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"databasedestination", arguments.Store.DatabaseDestination},
                            {"databasesource", arguments.Database.DatabaseSource},
                            {"s3bucket", arguments.Store.S3Bucket},
                            {"awsregion", arguments.Store.AwsRegion}}))
    return 1;
  return RunRestore(ui_, config_, arguments.Database, arguments.Store, arguments.AutoYes);
}

}  // namespace vantry
