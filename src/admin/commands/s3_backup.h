// admin s3_backup: a backup kept under key prefixes of an S3 bucket.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"

namespace vantry {

struct S3BackupArguments {
  std::string DatabaseSource;
  std::string DatabaseDestination;
  std::string S3Bucket;
  std::string IndexSource;
  std::string IndexDestination;
  bool Differential = false;
  std::string AwsAccessKeyId;
  std::string AwsSecretKey;
  std::string AwsRegion;
  std::string AwsToken;
  bool AutoYes = false;
  bool DeleteExtra = false;
  uint64_t UploadConcurrency = 5;
};

class S3Backup : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Backs up the Vantry to an S3 bucket"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
