// admin s3_backup: a backup kept under key prefixes of an S3 bucket.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "cli/command.h"

namespace vantry {

struct S3BackupArguments {
  LocalDatabaseOptions Database;  // -databasesource, -indexsource
  // -databasedestination, -indexdestination, -s3bucket, -awsregion, -awsaccesskeyid,
  // -awssecretkey, -awstoken, and -uploadconcurrency (default 5)
  S3StoreOptions Store;
  bool Differential = false;
  bool AutoYes = false;
  bool DeleteExtra = false;
};

class S3Backup : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Backs up the Vantry to an S3 bucket"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
