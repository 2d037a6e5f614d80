// admin s3_verify: reads a backup in an S3 bucket back, every byte once, and checks it without
// restoring it.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "admin/commands/store_verify.h"
#include "cli/command.h"

namespace vantry {

struct S3VerifyArguments {
  // -databasedestination, -indexdestination, -s3bucket, -awsregion, -awsaccesskeyid,
  // -awssecretkey, -awstoken
  S3StoreOptions Store;
  // -maxretrycount, -readconcurrency, -treatwarningsaserrors
  StoreVerifySettings Verify;
};

class S3Verify : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Verifies a Vantry backup in an S3 bucket without restoring it"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
