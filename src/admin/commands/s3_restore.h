// admin s3_restore: fills the local database directories from a backup in an S3 bucket.
#pragma once

#include <string>

#include "cli/command.h"

namespace vantry {

struct S3RestoreArguments {
  std::string DatabaseSource;
  std::string DatabaseDestination;
  std::string S3Bucket;
  std::string IndexSource;
  std::string IndexDestination;
  std::string AwsAccessKeyId;
  std::string AwsSecretKey;
  std::string AwsRegion;
  std::string AwsToken;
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
