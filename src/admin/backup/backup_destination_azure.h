// A backup kept in two containers of an Azure storage account: every file an append blob named
// after it, its checksum in the metadata entry "vantryclimd5".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "admin/backup/retrievals_ahead.h"
#include "cloud/azure/blob_client.h"
#include "platform/files.h"
#include "utils/restore_check.h"
#include "utils/store_output.h"

namespace vantry {

// What an Azure store is made of.
struct AzureStoreSettings {
  std::string DataPath;   // container of the data directory's files
  std::string IndexPath;  // container of the index files
  std::string StorageAccountName;
  std::string StorageAccountKey;
  int64_t MaxRetryCount = 3;
  azure::BlobClientOptions clientOptions;
  // The first pause between two attempts of a block; each further one doubles it. Tests shorten it.
  std::chrono::milliseconds retryPause{200};
  // The environment's, when no key was given; they name the account and may name the endpoint.
  std::optional<azure::AzureCredentials> credentials{};
};

class BackupDestinationAzure : public BackupDestination {
 public:
  static Result<std::unique_ptr<BackupDestinationAzure>> Make(AzureStoreSettings settings, StoreOutput output);

  Status copyFile(const std::string& localPath, const std::string& identifier) override;
  // Also deletes the staging blobs that killed runs left in the container.
  Status createDirectoryIfNotExists(const std::string& container) override;
  Status deleteFile(const std::string& identifier) override;
  Status deleteFiles(const std::string& container) override;
  std::string getDataPath() override { return settings_.DataPath; }
  std::string getIndexPath() override { return settings_.IndexPath; }
  Result<std::string> getMD5(const std::string& identifier) override;
  std::string getModuleName() override { return "azure"; }
  Result<std::vector<std::string>> listFiles(const std::string& container) override;
  // Sizes and checksums come with the listing: a blob without its checksum, and a staging blob,
  // are leftovers of uploads that did not finish.
  Result<std::vector<StoredFile>> listStoredFiles(const std::string& container) override;
  Result<std::string> readStoredBytes(const std::string& identifier, uint64_t offset, size_t length) override;
  Status readStoredBytesTo(const std::string& identifier, uint64_t offset, size_t length,
                           const std::function<bool(const char*, size_t)>& write,
                           const std::function<void()>& restart, RecordedFile* recorded = nullptr) override;
  // The checksums come with the listing.
  Result<std::vector<RecordedFile>> listRecordedFiles(const std::string& container) override;
  Status renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) override;
  Status retrieveFile(const std::string& identifier, const std::string& localDirectory,
                      const ExpectedFile& expected = {}) override;
  // Through the ranged reader, several blobs at once.
  void retrieveAhead(std::vector<AheadFile> files) override;
  // Makes the storage client from the account's name and key, or the environment's credentials.
  Status setup() override;
  bool checksChunksWhileCopying() override { return true; }
  // A lease on each container (cloud/azure/container_lease.h).
  Result<std::unique_ptr<RunLock>> lock(bool writing) override;
  // The blocks of an append blob go up one after the other; the next announced files' uploads
  // are begun while this one's runs, up to kUploadsAtOnce at a time, so that the service always
  // has blocks to work on.
  void copiesAhead(const std::vector<CopyAhead>& copies) override;
  static constexpr long kUploadsAtOnce = 5;
  ~BackupDestinationAzure() override;

  // Whether the blob is the temporary one under which a replacement is uploaded.
  static bool IsStagingBlob(const std::string& blob);

 private:
  BackupDestinationAzure(AzureStoreSettings settings, StoreOutput output)
      : settings_(std::move(settings)), output_(output) {}
  // One file's upload into its blob, run on a thread of its own, ahead of the call that asks for
  // it or for that call, which prints its lines and sets its checksum as it goes.
  struct Upload;
  void removeAbandonedStagingBlobs(const std::string& container);
  Status readBlock(platform::File& file, int64_t offset, int64_t length, const std::string& localPath,
                   std::vector<char>& block);
  Result<int64_t> appendBlock(int64_t offset, int64_t length, const std::function<Status()>& read,
                              const std::string& container, const std::string& blob, int64_t repetitions,
                              const std::vector<char>& block, const std::atomic<bool>& cancelled);
  Result<int64_t> appendBlockOnce(int64_t offset, int64_t length, const std::string& container,
                                  const std::string& blob, const std::vector<char>& block, SendFailure* failure);
  Result<azure::BlobMetadata> copyBlob(const std::string& container, const std::string& blob, platform::File& file,
                                       const std::string& localPath, RestoreDigest& digest, int64_t repetitions,
                                       TransferProgress& progress);
  std::shared_ptr<Upload> startUpload(const std::string& localPath, const std::string& identifier);
  void runUpload(Upload& upload);
  // Follows the upload to its end, with the lines and the display of the file, and sets its checksum.
  Status follow(Upload& upload);
  Result<azure::BlobClient*> client();

  AzureStoreSettings settings_;
  StoreOutput output_;
  std::optional<azure::BlobClient> storageClient_;
  // The containers this run's lock created: they did not exist before, and are emptied as such.
  std::vector<std::string> created_;
  // The copies the engine announced, in order, and the uploads begun ahead of their call.
  std::vector<CopyAhead> ahead_;
  std::vector<std::shared_ptr<Upload>> begun_;
  std::unique_ptr<RetrievalsAhead> retrievalsAhead_;  // last: its threads use the client
};

}  // namespace vantry
