#include "admin/commands/s3_restore.h"

#include "admin/backup/backup_destination_s3.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/error_list.h"
#include "cli/strings.h"
#include "utils/utils.h"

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
  flags.String("databasesource", &arguments.DatabaseSource, "");
  flags.String("databasedestination", &arguments.DatabaseDestination, "");
  flags.String("s3bucket", &arguments.S3Bucket, "");
  flags.String("awsregion", &arguments.AwsRegion, "");
  flags.String("indexsource", &arguments.IndexSource, "");
  flags.String("indexdestination", &arguments.IndexDestination, "");
  flags.String("awsaccesskeyid", &arguments.AwsAccessKeyId, "");
  flags.String("awssecretkey", &arguments.AwsSecretKey, "");
  flags.String("awstoken", &arguments.AwsToken, "");
  flags.Bool("y", &arguments.AutoYes, false);
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.DatabaseDestination.empty()) errors.Add("databasedestination is a required field");
  if (arguments.DatabaseSource.empty()) errors.Add("databasesource is a required field");
  if (arguments.S3Bucket.empty()) errors.Add("s3bucket is a required field");
  if (arguments.AwsRegion.empty()) errors.Add("awsregion is a required field");
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }
  if (arguments.IndexSource.empty()) arguments.IndexSource = path::join(arguments.DatabaseSource, "index");
  if (arguments.IndexDestination.empty())
    arguments.IndexDestination = path::join(arguments.DatabaseDestination, "index");

  BackupSourceLocal source(arguments.DatabaseSource, arguments.IndexSource, config_);
  BackupDestinationS3 destination;
  destination.DataPath = arguments.DatabaseDestination;
  destination.IndexPath = arguments.IndexDestination;
  destination.S3Bucket = arguments.S3Bucket;
  destination.AwsRegion = arguments.AwsRegion;
  destination.AwsAccessKeyId = arguments.AwsAccessKeyId;
  destination.AwsSecretKey = arguments.AwsSecretKey;
  destination.AwsToken = arguments.AwsToken;
  destination.UploadConcurrency = 0;
  BackupManager manager(source, destination);
  if (!manager.DoRestore(ui_, arguments.AutoYes)) {
    ui_.Error("[error] restore failed!");
    return 1;
  }
  return 0;
}

}  // namespace vantry
