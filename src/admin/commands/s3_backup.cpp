#include "admin/commands/s3_backup.h"

#include <algorithm>

#include "admin/backup/backup_command.h"
#include "admin/backup/backup_destination_s3.h"
#include "base/strings.h"

namespace vantry {

std::string S3Backup::Help() {
  return TrimSpace(R"(
Usage: s3_backup [options]
  Backs up the Vantry database to the destination S3 bucket
Options:
  -databasesource           The location of the Vantry database
  -databasedestination      The backup destination in the s3 bucket
  -s3bucket                 The name of the S3 bucket
  -indexsource              The location of the Index files (default: databasesource/index)
  -indexdestination         The index backup destination (default: databasedestination/index)
  -differential             Backup only new or changed files
  -deleteextra              Delete extraneous files from the destination (with -differential only)
  -uploadconcurrency        The number of allowed concurrent uploads
  -awsregion                The AWS region of the bucket
  -awsaccesskeyid           The AWS access key to use (if not provided, use environment variables)
  -awssecretkey             The AWS secret key to use (if not provided, use environment variables)
  -awstoken                 The AWS token to use
  -y                        Automatically confirm prompt to delete files from the destination directory

  Please specify the global --serverurl option on the command line to check if there is an ongoing scavenge before doing the backup
)");
}

int S3Backup::Run(const std::vector<std::string>& args) {
  S3BackupArguments arguments;
  FlagSet flags = NewFlagSet("s3backup");
  flags.String("databasesource", &arguments.DatabaseSource, "");
  flags.String("databasedestination", &arguments.DatabaseDestination, "");
  flags.String("s3bucket", &arguments.S3Bucket, "");
  flags.String("awsregion", &arguments.AwsRegion, "");
  flags.String("indexsource", &arguments.IndexSource, "");
  flags.String("indexdestination", &arguments.IndexDestination, "");
  flags.Bool("differential", &arguments.Differential, false);
  flags.String("awsaccesskeyid", &arguments.AwsAccessKeyId, "");
  flags.String("awssecretkey", &arguments.AwsSecretKey, "");
  flags.String("awstoken", &arguments.AwsToken, "");
  flags.Bool("y", &arguments.AutoYes, false);
  flags.Bool("deleteextra", &arguments.DeleteExtra, false);
  flags.Uint64("uploadconcurrency", &arguments.UploadConcurrency, 5);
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
    // More workers than this would only hold more part buffers, and an absurd count must not wrap
    // to a negative one (which would mean the default).
    store->UploadConcurrency = int64_t(std::min<uint64_t>(arguments.UploadConcurrency, 1024));
    return store;
  };
  return RunBackupCommand(ui_, config_,
                          {.required = {{"databasesource", arguments.DatabaseSource},
                                        {"databasedestination", arguments.DatabaseDestination},
                                        {"s3bucket", arguments.S3Bucket},
                                        {"awsregion", arguments.AwsRegion}},
                           .databaseSource = arguments.DatabaseSource,
                           .indexSource = arguments.IndexSource,
                           .buildStore = buildStore,
                           .secrets = {{"AWS secret key", arguments.AwsSecretKey},
                                       {"AWS token", arguments.AwsToken}}},
                          arguments.Differential, arguments.AutoYes, arguments.DeleteExtra);
}

}  // namespace vantry
