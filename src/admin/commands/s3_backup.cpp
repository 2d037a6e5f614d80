#include "admin/commands/s3_backup.h"

#include "admin/backup/store_command_runner.h"
#include "cli/required_options.h"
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
  arguments.Database.Declare(flags);
  arguments.Store.Declare(flags);
  flags.Bool("differential", &arguments.Differential, false);
  flags.Bool("y", &arguments.AutoYes, false);
  flags.Bool("deleteextra", &arguments.DeleteExtra, false);
  flags.Uint64("uploadconcurrency", &arguments.Store.UploadConcurrency, 5);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"databasesource", arguments.Database.DatabaseSource},
                            {"databasedestination", arguments.Store.DatabaseDestination},
                            {"s3bucket", arguments.Store.S3Bucket},
                            {"awsregion", arguments.Store.AwsRegion}}))
    return 1;
  return RunBackup(ui_, config_, arguments.Database, arguments.Store, arguments.Differential, arguments.AutoYes,
                   arguments.DeleteExtra);
}

}  // namespace vantry
