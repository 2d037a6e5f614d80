// The options of the backup and restore commands, in the blocks that several commands share: the
// local database (all six), and the store each pair names (backup and restore, s3_backup and
// s3_restore, azure_backup and azure_restore). Each block declares its option rows and builds what
// its options name; the commands declare the rest and hand the blocks to the runner
// (store_command_runner.h).
//
// Adding a store:
// 1. backup_destination_<kind>.h and .cpp: a BackupDestination made in one call from its settings
//    and the StoreOutput (a static Make where making it can fail), speaking only through that output;
// 2. its option block here (a StoreOptions with Declare and Make), handed by its backup and restore
//    leaves in admin/commands to RunBackup and RunRestore;
// 3. its tests in tests/admin/backup/, and its leaves' black-box tests in tests/admin/commands/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "admin/backup/backup_destination.h"
#include "cli/flags.h"
#include "cloud/azure/azure_credential_chain.h"
#include "utils/store_output.h"

namespace vantry {

// -databasesource and -indexsource: the local database directories, read by a backup and
// emptied and filled by a restore.
struct LocalDatabaseOptions {
  std::string DatabaseSource;
  std::string IndexSource;  // empty: join(DatabaseSource, "index")

  void Declare(FlagSet& flags);
  // The two directories, each in the form from which the paths of its entries are composed
  // (platform::LocalDirectory: on Windows "C:" is the current directory of drive C, not its root).
  std::string DataDirectory() const;
  std::string IndexDirectory() const;
};

// The options that name a store.
class StoreOptions {
 public:
  virtual ~StoreOptions() = default;
  // The store, with its derived defaults filled in, or the error line to print (a secret's file
  // that cannot be read, for one). Nothing is asked of the store yet.
  virtual Result<std::unique_ptr<BackupDestination>> Make(StoreOutput output) const = 0;
};

// -databasedestination and -indexdestination: two local directories.
struct LocalStoreOptions : StoreOptions {
  std::string DatabaseDestination;
  std::string IndexDestination;  // empty: join(DatabaseDestination, "index")

  void Declare(FlagSet& flags);
  Result<std::unique_ptr<BackupDestination>> Make(StoreOutput output) const override;
};

// Two key prefixes of an S3 bucket and the credentials for it. -awssecretkey and -awstoken take
// "@PATH" for a file that holds the value.
struct S3StoreOptions : StoreOptions {
  std::string DatabaseDestination;
  std::string IndexDestination;  // empty: join(DatabaseDestination, "index")
  std::string S3Bucket;
  std::string AwsRegion;
  std::string AwsAccessKeyId;
  std::string AwsSecretKey;
  std::string AwsToken;
  // Declared by s3_backup alone (-uploadconcurrency); 0 for a restore, which the store takes as 5.
  uint64_t UploadConcurrency = 0;

  void Declare(FlagSet& flags);
  Result<std::unique_ptr<BackupDestination>> Make(StoreOutput output) const override;
};

// Two containers of an Azure storage account and its credentials. -storageaccountkey takes "@PATH"
// for a file that holds the value; without it, the credentials come from the environment.
struct AzureStoreOptions : StoreOptions {
  std::string StorageAccountName;
  std::string StorageAccountKey;
  std::string DatabaseContainer;
  std::string IndexContainer;  // empty: DatabaseContainer followed by "-index"
  int64_t MaxRetryCount = 3;

  void Declare(FlagSet& flags);
  // Once the options are parsed and before the required ones are checked: without
  // -storageaccountname the account of AZURE_STORAGE_ACCOUNT, and without -storageaccountkey the
  // first source of the environment's chain (cloud/azure/azure_credential_chain.h). A source that
  // is set but cannot be used (an expired signature) is the error returned, ready to print.
  Status FindCredentials();
  // What the required-option check sees of the account and of its key: empty when missing. A
  // connection string may name the endpoint alone, and any source of the chain stands for the key.
  const std::string& AccountOrEndpoint() const { return accountOrEndpoint_; }
  const std::string& KeyOrSource() const { return keyOrSource_; }
  Result<std::unique_ptr<BackupDestination>> Make(StoreOutput output) const override;

 private:
  std::optional<azure::AzureCredentials> credentials_;
  std::string accountOrEndpoint_;
  std::string keyOrSource_;
};

}  // namespace vantry
