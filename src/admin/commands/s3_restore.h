// admin s3_restore: fills the local database directories from a backup in an S3 bucket.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "cli/command.h"

namespace vantry {

struct S3RestoreArguments {
  LocalDatabaseOptions Database;  // -databasesource, -indexsource
  // -databasedestination, -indexdestination, -s3bucket, -awsregion, -awsaccesskeyid,
  // -awssecretkey, -awstoken
  S3StoreOptions Store;
  bool AutoYes = false;
};

class S3Restore : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Restores Vantry from an S3 bucket"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
