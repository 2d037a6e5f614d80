// A backup kept under two key prefixes of one S3 bucket. Every stored file is one object whose
// user metadata "Vantry-Cli-Md5" carries the file's checksum, so that a differential backup
// compares checksums without downloading anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "admin/backup/backup_destination.h"
#include "admin/backup/retrievals_ahead.h"
#include "cloud/s3/object_lock.h"
#include "cloud/s3/optimized_s3_uploader.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_downloader.h"
#include "utils/store_output.h"

namespace vantry {

// What an S3 store is made of.
struct S3StoreSettings {
  std::string DataPath;   // key prefix of the data directory's files
  std::string IndexPath;  // key prefix of the index files
  std::string S3Bucket;
  std::string AwsRegion;
  // With the secret key, fixed credentials; otherwise the default credentials chain.
  std::string AwsAccessKeyId;
  std::string AwsSecretKey;
  std::string AwsToken;
  int64_t UploadConcurrency = 0;  // below 1: 5
  // The retry policy's waits and how long a lock object lasts unless renewed; tests shorten them.
  s3::RetryPolicy retryPolicy;
  s3::LockTiming lockTiming;
};

class BackupDestinationS3 : public BackupDestination {
 public:
  static Result<std::unique_ptr<BackupDestinationS3>> Make(S3StoreSettings settings, StoreOutput output);

  Status copyFile(const std::string& localPath, const std::string& identifier) override;
  // Also aborts the multipart uploads under the prefix that killed runs left.
  Status createDirectoryIfNotExists(const std::string& directory) override;
  Status deleteFile(const std::string& identifier) override;
  Status deleteFiles(const std::string& directory) override;
  std::string getDataPath() override { return settings_.DataPath; }
  std::string getIndexPath() override { return settings_.IndexPath; }
  Result<std::string> getMD5(const std::string& identifier) override;
  std::string getModuleName() override { return "s3"; }
  Result<std::vector<std::string>> listFiles(const std::string& directory) override;
  // The sizes come with the listing.
  Result<std::vector<StoredFile>> listStoredFiles(const std::string& directory) override;
  Result<std::string> readStoredBytes(const std::string& identifier, uint64_t offset, size_t length) override;
  Status readStoredBytesTo(const std::string& identifier, uint64_t offset, size_t length,
                           const std::function<bool(const char*, size_t)>& write,
                           const std::function<void()>& restart, RecordedFile* recorded = nullptr) override;
  // The checksums come with each object's first ranged read (its metadata).
  Result<std::vector<RecordedFile>> listRecordedFiles(const std::string& directory) override;
  Result<std::vector<UnfinishedUpload>> listUnfinishedUploads(const std::string& directory) override;
  Status renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) override;
  Status retrieveFile(const std::string& identifier, const std::string& localDirectory,
                      const ExpectedFile& expected = {}) override;
  // Through the ranged reader, several objects at once.
  void retrieveAhead(std::vector<AheadFile> files) override;
  // Makes the clients, with the credentials the settings choose.
  Status setup() override;
  bool checksChunksWhileCopying() override { return true; }
  // A lock object under each prefix (cloud/s3/object_lock.h).
  Result<std::unique_ptr<RunLock>> lock(bool writing) override;
  // A multipart upload returns once its last part is read: the next file's parts go up while
  // its last ones are in flight, and it is completed behind the copies that follow.
  void overlapCopies() override;
  std::optional<CopyFailure> settleCopies(bool wait) override;

 private:
  BackupDestinationS3(S3StoreSettings settings, StoreOutput output)
      : settings_(std::move(settings)), output_(output) {}
  int uploadWorkers() const { return settings_.UploadConcurrency < 1 ? 5 : int(settings_.UploadConcurrency); }
  void abortAbandonedUploads(const std::string& prefix);
  static void recordChecksums(const s3::Metadata& metadata, RecordedFile& file);
  Result<int64_t> lastActivity(const s3::MultipartUpload& upload);
  // The copy of a file not read ahead; announced: its line is out.
  Status download(const std::string& key, const std::string& localDirectory, const ExpectedFile& expected,
                  bool announced);
  Status copyLargeObject(const std::string& sourceKey, const std::string& targetKey, const s3::HeadObjectResult& head);

  S3StoreSettings settings_;
  StoreOutput output_;
  std::unique_ptr<s3::Client> s3Svc_;
  std::unique_ptr<OptimizedS3Uploader> s3Uploader_;
  std::unique_ptr<s3::Client> downloadClient_;
  std::unique_ptr<s3::Downloader> s3Downloader_;
  bool uploadsUnlistable_ = false;  // the warning that unfinished uploads cannot be looked for is out
  std::unique_ptr<RetrievalsAhead> retrievalsAhead_;  // last: its threads use the clients
};

}  // namespace vantry
