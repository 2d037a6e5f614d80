#include "admin/commands/s3_restore.h"

#include "admin/backup/backup_command.h"
#include "admin/backup/backup_destination_s3.h"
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

  auto buildStore = [&] {
    DefaultIndexDirectory(arguments.IndexDestination, arguments.DatabaseDestination);
    auto store = std::make_unique<BackupDestinationS3>();
    store->DataPath = arguments.DatabaseDestination;
    store->IndexPath = arguments.IndexDestination;
    store->S3Bucket = arguments.S3Bucket;
    store->AwsRegion = arguments.AwsRegion;
    store->AwsAccessKeyId = arguments.AwsAccessKeyId;
    store->AwsSecretKey = arguments.AwsSecretKey;
    store->AwsToken = arguments.AwsToken;
    store->UploadConcurrency = 0;
    return store;
  };
  return RunRestoreCommand(ui_, config_,
                           {.required = {{"databasedestination", arguments.DatabaseDestination},
                                         {"databasesource", arguments.DatabaseSource},
                                         {"s3bucket", arguments.S3Bucket},
                                         {"awsregion", arguments.AwsRegion}},
                            .databaseSource = arguments.DatabaseSource,
                            .indexSource = arguments.IndexSource,
                            .buildStore = buildStore,
                           .secrets = {{"AWS secret key", arguments.AwsSecretKey},
                                       {"AWS token", arguments.AwsToken}}},
                           arguments.AutoYes);
}

}  // namespace vantry
