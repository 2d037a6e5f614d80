#include "admin/backup/store_options.h"

#include <algorithm>

#include "admin/backup/backup_destination_azure.h"
#include "admin/backup/backup_destination_local.h"
#include "admin/backup/backup_destination_s3.h"
#include "base/slash_path.h"
#include "cli/file_ref.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vantry {

namespace {

// The file's contents for a "@path" value, the value itself otherwise; the errors name the file,
// never what it holds. `what` names the secret in them.
Result<std::string> resolveSecret(const char* what, const std::string& value) {
  FileReference ref = ResolveSecretFileReference(value);
  switch (ref.outcome) {
    case FileReference::Outcome::NotFound:
      return Status::Error(std::string("[error] the file that contains the ") + what +
                           " could not be found, please check that the supplied file path exists at " + ref.path);
    case FileReference::Outcome::ReadError:
      return Status::Error("[error] error reading " + ref.path + ": " + ref.error);
    case FileReference::Outcome::Value:
      break;
  }
  // An empty file would leave the option unset and quietly change which credentials are used.
  if (!ref.path.empty() && ref.value.empty())
    return Status::Error(std::string("[error] the file that contains the ") + what + " is empty: " + ref.path);
  return std::move(ref.value);
}

// The index directory's default beside its data directory.
std::string orJoinedIndex(const std::string& index, const std::string& data) {
  return index.empty() ? path::join(data, "index") : index;
}

}  // namespace

void LocalDatabaseOptions::Declare(FlagSet& flags) {
  flags.String("databasesource", &DatabaseSource, "");
  flags.String("indexsource", &IndexSource, "");
}

std::string LocalDatabaseOptions::DataDirectory() const { return platform::LocalDirectory(DatabaseSource); }

std::string LocalDatabaseOptions::IndexDirectory() const {
  return IndexSource.empty() ? path::join(DataDirectory(), "index") : platform::LocalDirectory(IndexSource);
}

void LocalStoreOptions::Declare(FlagSet& flags) {
  flags.String("databasedestination", &DatabaseDestination, "");
  flags.String("indexdestination", &IndexDestination, "");
}

Result<std::unique_ptr<BackupDestination>> LocalStoreOptions::Make(StoreOutput output) const {
  const std::string data = platform::LocalDirectory(DatabaseDestination);
  const std::string index =
      IndexDestination.empty() ? path::join(data, "index") : platform::LocalDirectory(IndexDestination);
  return std::unique_ptr<BackupDestination>(std::make_unique<BackupDestinationLocal>(data, index, output));
}

void S3StoreOptions::Declare(FlagSet& flags) {
  flags.String("databasedestination", &DatabaseDestination, "");
  flags.String("indexdestination", &IndexDestination, "");
  flags.String("s3bucket", &S3Bucket, "");
  flags.String("awsregion", &AwsRegion, "");
  flags.String("awsaccesskeyid", &AwsAccessKeyId, "");
  flags.String("awssecretkey", &AwsSecretKey, "");
  flags.String("awstoken", &AwsToken, "");
}

Result<std::unique_ptr<BackupDestination>> S3StoreOptions::Make(StoreOutput output) const {
  auto secretKey = resolveSecret("AWS secret key", AwsSecretKey);
  if (!secretKey.ok()) return secretKey.status();
  auto token = resolveSecret("AWS token", AwsToken);
  if (!token.ok()) return token.status();
  S3StoreSettings settings;
  settings.DataPath = DatabaseDestination;
  settings.IndexPath = orJoinedIndex(IndexDestination, DatabaseDestination);
  settings.S3Bucket = S3Bucket;
  settings.AwsRegion = AwsRegion;
  settings.AwsAccessKeyId = AwsAccessKeyId;
  settings.AwsSecretKey = std::move(*secretKey);
  settings.AwsToken = std::move(*token);
  // More workers than this would only hold more part buffers, and an absurd count must not wrap
  // to a negative one (which would mean the default).
  settings.UploadConcurrency = int64_t(std::min<uint64_t>(UploadConcurrency, 1024));
  auto store = BackupDestinationS3::Make(std::move(settings), output);
  if (!store.ok()) return store.status();
  return std::unique_ptr<BackupDestination>(std::move(*store));
}

void AzureStoreOptions::Declare(FlagSet& flags) {
  flags.String("storageaccountname", &StorageAccountName, "");
  flags.String("storageaccountkey", &StorageAccountKey, "");
  flags.String("databasecontainer", &DatabaseContainer, "");
  flags.String("indexcontainer", &IndexContainer, "");
  flags.Int64("maxretrycount", &MaxRetryCount, 3);
}

Status AzureStoreOptions::FindCredentials() {
  StorageAccountName = azure::AccountName(StorageAccountName, nullptr);
  accountOrEndpoint_ = StorageAccountName;
  keyOrSource_ = StorageAccountKey;
  if (!StorageAccountKey.empty()) return Status::Ok();
  auto found = azure::FindAzureCredentials(StorageAccountName);
  if (!found.ok()) {
    // The source is there, only unusable: its error says so, not the required-field text, and a
    // connection string names the account too.
    keyOrSource_ = "set";
    if (accountOrEndpoint_.empty() && platform::GetEnv("AZURE_STORAGE_CONNECTION_STRING")) accountOrEndpoint_ = "set";
    return Status::Error("[error] " + found.message());
  }
  if (!*found) return Status::Ok();
  credentials_ = std::move(**found);
  StorageAccountName = credentials_->account;
  accountOrEndpoint_ = StorageAccountName.empty() ? credentials_->endpoint : StorageAccountName;
  keyOrSource_ = credentials_->description;
  return Status::Ok();
}

Result<std::unique_ptr<BackupDestination>> AzureStoreOptions::Make(StoreOutput output) const {
  AzureStoreSettings settings;
  if (credentials_) {
    settings.credentials = credentials_;
  } else {
    auto accountKey = resolveSecret("storage account key", StorageAccountKey);
    if (!accountKey.ok()) return accountKey.status();
    settings.StorageAccountKey = std::move(*accountKey);
  }
  settings.DataPath = DatabaseContainer;
  settings.IndexPath = IndexContainer.empty() ? DatabaseContainer + "-index" : IndexContainer;
  settings.StorageAccountName = StorageAccountName;
  settings.MaxRetryCount = MaxRetryCount;
  auto store = BackupDestinationAzure::Make(std::move(settings), output);
  if (!store.ok()) return store.status();
  return std::unique_ptr<BackupDestination>(std::move(*store));
}

}  // namespace vantry
