#include "admin/backup/backup_destination_s3.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "dbformat/chunk.h"
#include "cloud/service_time.h"
#include "platform/files.h"
#include "utils/progress.h"
#include "utils/restore_check.h"
#include "utils/paths.h"

namespace vantry {

namespace {

// Large objects are copied within the service in parts of this size.
constexpr int64_t kCopyPartSize = int64_t(512) << 20;
// A restore's ranged reads ahead of the consumer are kept in buffers of this size.
constexpr int64_t kDownloadPartSize = int64_t(5) << 20;
// Ranges a restore reads at once: the emulators and the services answer a few connections more
// than an upload keeps busy before they are the limit.
constexpr int kDownloadConcurrency = 8;

}  // namespace

Result<std::unique_ptr<BackupDestinationS3>> BackupDestinationS3::Make(S3StoreSettings settings, StoreOutput output) {
  return std::unique_ptr<BackupDestinationS3>(new BackupDestinationS3(std::move(settings), output));
}

Status BackupDestinationS3::setup() {
  const bool fixed = !settings_.AwsAccessKeyId.empty() && !settings_.AwsSecretKey.empty();
  output_.log.Print(fixed ? "[s3] AWS credentials provided by command line\n"
                          : "[s3] using default AWS credentials chain\n");
  auto config = s3::LoadClientConfig(settings_.AwsRegion, nullptr);
  if (!config.ok()) return Status::Error("[s3] unable to load AWS SDK config, " + config.message());
  if (fixed) {
    config->credentials =
        s3::FixedCredentials({settings_.AwsAccessKeyId, settings_.AwsSecretKey, settings_.AwsToken, {}});
  } else {
    // Roles are assumed through the STS endpoint of the bucket's region, over connections that
    // trust what the S3 connections trust.
    s3::ChainOptions chain;
    chain.region = settings_.AwsRegion;
    chain.caBundlePem = config->caBundlePem;
    config->credentials = s3::DefaultCredentialsChain(chain);
  }
  config->retry.maxAttempts = 10;
  config->retry.baseDelay = settings_.retryPolicy.baseDelay;
  config->retry.maxBackoff = settings_.retryPolicy.maxBackoff;
  // Beside the transcript on standard output, so that a run that waits on the service says why.
  StoreLog& log = output_.log;
  config->announceRetry = [&log](const std::string& line) { log.Warn(line); };
  s3Svc_ = std::make_unique<s3::Client>(*config);
  s3Uploader_ = std::make_unique<OptimizedS3Uploader>(*s3Svc_, uploadWorkers(), output_.log);
  downloadClient_ = std::make_unique<s3::Client>(*config);
  s3Downloader_ = std::make_unique<s3::Downloader>(*downloadClient_);
  return Status::Ok();
}

// Prefixes need no creation; a backup about to write under one first aborts the multipart
// uploads that killed runs left there, which the service would otherwise keep (and bill) forever.
Status BackupDestinationS3::createDirectoryIfNotExists(const std::string& prefix) {
  abortAbandonedUploads(prefix);
  return Status::Ok();
}

// An upload is ours when its key lies directly under the prefix, and abandoned when neither its
// start nor any of its parts is more recent than kAbandonedUploadSeconds by the service's clock.
// Housekeeping that fails does not stop the backup: it is a warning on standard error, beside the
// transcript, and a listing that fails is reported once per run, not for every prefix. A store
// that does not implement the listing has nothing to clean.
void BackupDestinationS3::abortAbandonedUploads(const std::string& prefix) {
  auto warn = [&](const std::string& text) { output_.log.Warn("[s3] warning: " + text + "\n"); };
  auto cannot = [&](const std::string& why) {
    if (uploadsUnlistable_) return;
    uploadsUnlistable_ = true;
    warn(Format("could not look for unfinished multipart uploads under %s: %s", prefix.c_str(), why.c_str()));
  };
  s3::Client::UploadsRequest req{settings_.S3Bucket, path::clean(prefix) + "/", "/", "", ""};
  while (true) {
    auto page = s3Svc_->ListMultipartUploads(req);
    if (!page.ok()) return cannot(page.message());
    if (page->notImplemented) return;
    std::optional<int64_t> now = ParseHttpDate(page->serviceDate);
    if (!now) return cannot("the answer carries no valid Date");
    for (const s3::MultipartUpload& upload : page->uploads) {
      Result<int64_t> last = lastActivity(upload);
      if (!last.ok()) {
        warn(Format("could not tell whether the multipart upload of %s is unfinished: %s", upload.key.c_str(),
                    last.message().c_str()));
        continue;
      }
      if (*now - *last < kAbandonedUploadSeconds) continue;
      Status aborted = s3Svc_->AbortMultipartUpload(settings_.S3Bucket, upload.key, upload.uploadId);
      if (aborted.ok())
        output_.log.Print(Format("[s3] aborted the multipart upload of %s begun %s, left unfinished by an interrupted backup\n",
                     upload.key.c_str(), upload.initiated.c_str()));
      else
        warn(Format("could not abort the unfinished multipart upload of %s: %s", upload.key.c_str(),
                    aborted.message().c_str()));
    }
    if (!page->isTruncated) return;
    req.keyMarker = page->nextKeyMarker;
    req.uploadIdMarker = page->nextUploadIdMarker;
  }
}

// The latest of the upload's start and its parts' times.
Result<int64_t> BackupDestinationS3::lastActivity(const s3::MultipartUpload& upload) {
  std::optional<int64_t> last = ParseIso8601(upload.initiated);
  if (!last) return Status::Error(Format("the upload of %s has no valid start time", upload.key.c_str()));
  std::string marker;
  do {
    auto parts = s3Svc_->ListParts(settings_.S3Bucket, upload.key, upload.uploadId, marker);
    if (!parts.ok()) return parts.status();
    for (const std::string& when : parts->lastModified) {
      std::optional<int64_t> t = ParseIso8601(when);
      if (!t) return Status::Error(Format("a part of the upload of %s has no valid time", upload.key.c_str()));
      last = std::max(*last, *t);
    }
    marker = parts->isTruncated ? parts->nextPartNumberMarker : "";
  } while (!marker.empty());
  return *last;
}

Result<std::vector<std::string>> BackupDestinationS3::listFiles(const std::string& prefix) {
  output_.log.Print(
      Format("[s3] listing files from %s in bucket %s\n", prefix.c_str(), settings_.S3Bucket.c_str()));
  auto files = listStoredFiles(prefix);
  if (!files.ok()) return files.status();
  std::vector<std::string> keys;
  keys.reserve(files->size());
  for (StoredFile& f : *files) keys.push_back(std::move(f.identifier));
  return keys;
}

Result<std::vector<StoredFile>> BackupDestinationS3::listStoredFiles(const std::string& prefix) {
  s3::Client::ListRequest req{settings_.S3Bucket, path::clean(prefix) + "/", "/", "", 0};
  std::vector<StoredFile> files;
  while (true) {
    auto page = s3Svc_->ListObjectsV2(req);
    if (!page.ok()) return page.status();
    for (size_t i = 0; i < page->keys.size(); ++i) {
      // A zero-byte "folder" object that consoles create is no file of the backup, nor is a run's lock.
      if (EndsWith(page->keys[i], "/") || s3::IsLockObjectKey(page->keys[i])) continue;
      // An object is whole once it is listed: uploads complete at once or not at all.
      files.push_back({std::move(page->keys[i]), uint64_t(std::max<int64_t>(0, page->sizes[i])), true, ""});
    }
    if (!page->isTruncated) return files;
    req.continuationToken = page->nextContinuationToken;
  }
}

Result<std::string> BackupDestinationS3::readStoredBytes(const std::string& key, uint64_t offset, size_t length) {
  if (length == 0) return std::string();
  return s3Svc_->GetObjectRange(settings_.S3Bucket, key, int64_t(offset), int64_t(offset + length - 1));
}

Status BackupDestinationS3::readStoredBytesTo(const std::string& key, uint64_t offset, size_t length,
                                             const std::function<bool(const char*, size_t)>& write,
                                             const std::function<void()>& restart, RecordedFile* recorded) {
  if (length == 0) return Status::Ok();
  s3::Metadata metadata;
  Status read = s3Svc_->GetObjectRangeTo(settings_.S3Bucket, key, int64_t(offset), int64_t(offset + length - 1),
                                         write, restart, recorded ? &metadata : nullptr);
  if (read.ok() && recorded) recordChecksums(metadata, *recorded);
  return read;
}

// The checksums of an object's metadata.
void BackupDestinationS3::recordChecksums(const s3::Metadata& metadata, RecordedFile& file) {
  if (auto it = metadata.find(ToLower(kChecksumKey)); it != metadata.end()) file.checksum = ToLower(it->second);
  if (auto it = metadata.find(ToLower(kContentMd5Key)); it != metadata.end()) file.contentMd5 = ToLower(it->second);
}

Result<std::vector<RecordedFile>> BackupDestinationS3::listRecordedFiles(const std::string& prefix) {
  auto listed = listStoredFiles(prefix);
  if (!listed.ok()) return listed.status();
  std::vector<RecordedFile> files;
  files.reserve(listed->size());
  for (StoredFile& stored : *listed) {
    RecordedFile file{std::move(stored.identifier), stored.size, {}, {}, "", true};
    // The metadata comes with the first ranged read of the bytes, which describes the very bytes
    // received; an empty object is never read, and is asked for it alone.
    if (file.size == 0) {
      file.checksumsWithBytes = false;
      auto head = s3Svc_->HeadObject(settings_.S3Bucket, file.identifier);
      if (!head.ok())
        return Status::Error(Format("HeadObject %s: %s", file.identifier.c_str(), head.message().c_str()),
                             head.status().kind());
      recordChecksums(head->metadata, file);
    }
    files.push_back(std::move(file));
  }
  return files;
}

Result<std::vector<UnfinishedUpload>> BackupDestinationS3::listUnfinishedUploads(const std::string& prefix) {
  s3::Client::UploadsRequest req{settings_.S3Bucket, path::clean(prefix) + "/", "/", "", ""};
  std::vector<UnfinishedUpload> uploads;
  while (true) {
    auto page = s3Svc_->ListMultipartUploads(req);
    if (!page.ok()) return page.status();
    if (page->notImplemented) return uploads;
    for (const s3::MultipartUpload& upload : page->uploads) uploads.push_back({upload.key, upload.initiated});
    if (!page->isTruncated) return uploads;
    req.keyMarker = page->nextKeyMarker;
    req.uploadIdMarker = page->nextUploadIdMarker;
  }
}

Status BackupDestinationS3::deleteFiles(const std::string& prefix) {
  output_.log.Print(
      Format("[s3] deleting files from %s in bucket %s\n", prefix.c_str(), settings_.S3Bucket.c_str()));
  auto failed = [](const std::string& reason) {
    return Status::Error("failed to delete destination directories in aws bucket: " + reason);
  };
  s3::Client::ListRequest req{settings_.S3Bucket, path::clean(prefix) + "/", "", "", 0};
  while (true) {
    auto page = s3Svc_->ListObjectsV2(req);
    if (!page.ok()) return failed(page.message());
    if (page->keys.empty()) return Status::Ok();
    // The lock objects of this run and of others under deeper prefixes stay.
    std::erase_if(page->keys, [](const std::string& key) { return s3::IsLockObjectKey(key); });
    if (!page->keys.empty()) {
      auto errors = s3Svc_->DeleteObjects(settings_.S3Bucket, page->keys);
      if (!errors.ok()) return failed(errors.message());
      // Objects the service kept would survive an emptied destination.
      if (!errors->empty()) {
        const auto& [key, e] = errors->front();
        return failed(Format("DeleteObjects %s: %s: %s (%zu objects not deleted)", Quote(key).c_str(), e.code.c_str(),
                             e.message.c_str(), errors->size()));
      }
    }
    if (!page->isTruncated) return Status::Ok();
    req.continuationToken = page->nextContinuationToken;
  }
}

Result<std::string> BackupDestinationS3::getMD5(const std::string& key) {
  auto head = s3Svc_->HeadObject(settings_.S3Bucket, key);
  if (!head.ok()) return head.status();
  auto it = head->metadata.find(ToLower(kChecksumKey));
  return it == head->metadata.end() ? std::string() : ToLower(it->second);
}

Status BackupDestinationS3::renameFile(const std::string& oldKey, const std::string& newKey) {
  auto head = s3Svc_->HeadObject(settings_.S3Bucket, oldKey);
  if (!head.ok()) return head.status();
  const std::string& bucket = settings_.S3Bucket;
  Status copied = head->contentLength > s3::kMaxSingleCopySize ? copyLargeObject(oldKey, newKey, *head)
                                                               : s3Svc_->CopyObject(bucket, newKey, bucket, oldKey);
  if (!copied.ok()) return copied;
  return s3Svc_->DeleteObject(settings_.S3Bucket, oldKey);
}

// The service copies at most 5 GiB in one request; larger objects are copied as the parts of a
// multipart upload that carries the source's metadata.
Status BackupDestinationS3::copyLargeObject(const std::string& sourceKey, const std::string& targetKey,
                                            const s3::HeadObjectResult& head) {
  const std::string& bucket = settings_.S3Bucket;
  auto id = s3Svc_->CreateMultipartUpload(bucket, targetKey, head.metadata);
  if (!id.ok()) return id.status();
  const int64_t size = head.contentLength;
  const int64_t partSize = std::max(kCopyPartSize, (size + 9999) / 10000);
  const int64_t count = (size + partSize - 1) / partSize;
  std::vector<s3::CompletedPart> parts(static_cast<size_t>(count));
  std::atomic<int64_t> next{0};
  std::mutex mutex;  // guards failure and parts
  Status failure;
  auto worker = [&] {
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure.ok()) return;
      }
      const int64_t part = next++;
      if (part >= count) return;
      const int64_t first = part * partSize, last = std::min(size, first + partSize) - 1;
      auto etag = s3Svc_->UploadPartCopy(bucket, targetKey, *id, part + 1, bucket, sourceKey, first, last);
      std::lock_guard<std::mutex> lock(mutex);
      if (!etag.ok()) {
        failure = etag.status();
        return;
      }
      parts[size_t(part)] = {part + 1, *etag};
    }
  };
  {
    std::vector<std::jthread> workers;
    const int64_t workerCount = std::min<int64_t>(count, uploadWorkers());
    for (int64_t i = 0; i < workerCount; ++i) workers.emplace_back(worker);
  }
  if (failure.ok()) failure = s3Svc_->CompleteMultipartUpload(bucket, targetKey, *id, parts);
  if (!failure.ok()) {
    Status aborted = s3Svc_->AbortMultipartUpload(bucket, targetKey, *id);
    if (!aborted.ok()) output_.log.Print("failed to abort multipart upload, " + aborted.message());
  }
  return failure;
}

Result<std::unique_ptr<RunLock>> BackupDestinationS3::lock(bool writing) {
  const std::string where = " in bucket " + settings_.S3Bucket + " [s3]";
  return s3::LockPrefixes(*s3Svc_, settings_.S3Bucket,
                          {{settings_.DataPath, "the backup prefix " + settings_.DataPath + where},
                           {settings_.IndexPath, "the backup index prefix " + settings_.IndexPath + where}},
                          writing, output_.log, settings_.lockTiming);
}

Status BackupDestinationS3::deleteFile(const std::string& key) { return s3Svc_->DeleteObject(settings_.S3Bucket, key); }

Status BackupDestinationS3::copyFile(const std::string& localPath, const std::string& key) {
  const std::string name = path::base(localPath);
  output_.log.Print(Format("[s3] computing md5 checksum of %s\n", name.c_str()));
  TransferProgress progress(output_.progress);
  auto started = [&](uint64_t size) {
    output_.log.Print(Format("[s3] uploading %s\n", name.c_str()));
    progress.Start(size);
  };
  // A completed chunk is hashed as it is read for the upload, and checked against its footer.
  std::optional<RestoreDigest> digest;
  if (dbformat::IsChunkFileName(name)) digest.emplace();
  Status st = s3Uploader_->UploadWithChecksum(
      localPath, settings_.S3Bucket, key, started, [&](uint64_t bytes) { progress.Add(bytes); },
      digest ? [&](const char* data, size_t n) { digest->Update(data, n); } : std::function<void(const char*, size_t)>());
  if (!st.ok()) return st;
  progress.Finish();
  return digest ? CheckFooterHash(*digest) : st;
}

void BackupDestinationS3::retrieveAhead(std::vector<AheadFile> files) {
  retrievalsAhead_.reset();
  std::erase_if(files, [](const AheadFile& file) { return file.size == 0; });
  if (files.empty()) return;
  cloud::RangedReadSettings read;
  read.concurrency = kDownloadConcurrency;
  read.partSize = kDownloadPartSize;
  // A range that fails is copied again by retrieveFile, which says why.
  read.maxRetries = 0;
  retrievalsAhead_ = std::make_unique<RetrievalsAhead>(*this, std::move(files), read);
}

void BackupDestinationS3::overlapCopies() {
  if (s3Uploader_) s3Uploader_->OverlapUploads();
}

std::optional<CopyFailure> BackupDestinationS3::settleCopies(bool wait) {
  if (!s3Uploader_) return std::nullopt;
  auto failure = s3Uploader_->Settle(wait);
  if (!failure) return std::nullopt;
  return CopyFailure{failure->key, failure->status};
}

Status BackupDestinationS3::retrieveFile(const std::string& key, const std::string& localDirectory,
                                         const ExpectedFile& expected) {
  // A key is outside input: its last element must not lead the file out of the directory.
  if (Status st = CheckPlainFileName(path::base(key)); !st.ok()) return st;
  if (!retrievalsAhead_) return download(key, localDirectory, expected, false);
  TransferProgress progress(output_.progress);
  RetrievalsAhead::Taken taken = retrievalsAhead_->Take(
      key, localDirectory,
      [&] {
        output_.log.Print(Format("[s3] downloading %s\n", key.c_str()));
        progress.Start(expected.size.value_or(0));
      },
      [&](uint64_t bytes) { progress.Add(bytes); });
  if (!taken.file) return download(key, localDirectory, expected, taken.begun);
  progress.Finish();
  return RetrievalsAhead::Finish(key, localDirectory, taken, expected);
}

Status BackupDestinationS3::download(const std::string& key, const std::string& localDirectory,
                                     const ExpectedFile& expected, bool announced) {
  std::string name = path::base(key);
  auto out = platform::PositionalWriter::Create(path::join(localDirectory, name));
  if (!out.ok()) return out.status();
  if (!announced) output_.log.Print(Format("[s3] downloading %s\n", key.c_str()));
  RestoreDigest digest;
  TransferProgress progress(output_.progress);
  auto head = s3Downloader_->Download(
      settings_.S3Bucket, key, **out,
      [&](const char* data, size_t n) {
        digest.Update(data, n);
        progress.Add(n);
      },
      [&](int64_t size) { progress.Start(uint64_t(size)); });
  if (!head.ok()) return head.status();
  progress.Finish();
  StoredChecksum stored{true, std::nullopt};
  if (auto it = head->metadata.find(ToLower(kChecksumKey)); it != head->metadata.end()) stored.value = ToLower(it->second);
  if (Status st = VerifyRestoredFile(key, digest, stored, expected); !st.ok()) return st;
  // The restored file and its name in the directory reach the disk before the restore counts as done.
  if (Status st = (*out)->Sync(); !st.ok()) return st;
  if (Status st = (*out)->Close(); !st.ok()) return st;
  return platform::SyncDirectory(localDirectory);
}

}  // namespace vantry
