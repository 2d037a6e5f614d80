#include "admin/backup/backup_destination_s3.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "cli/strings.h"
#include "platform/console.h"
#include "utils/utils.h"

namespace vantry {

namespace {

constexpr const char* kChecksumKey = "Vantry-Cli-Md5";
// Large objects are copied within the service in parts of this size.
constexpr int64_t kCopyPartSize = int64_t(512) << 20;

void print(const std::string& text) { platform::WriteAll(platform::Stream::Out, text); }

}  // namespace

Status BackupDestinationS3::setup() {
  bool fixed = !AwsAccessKeyId.empty() && !AwsSecretKey.empty();
  print(fixed ? "[s3] AWS credentials provided by command line\n" : "[s3] using default AWS credentials chain\n");
  auto config = s3::LoadClientConfig(AwsRegion, nullptr);
  if (!config.ok()) return Status::Error("[s3] unable to load AWS SDK config, " + config.message());
  if (fixed) {
    config->credentials = s3::FixedCredentials({AwsAccessKeyId, AwsSecretKey, AwsToken, {}});
  } else {
    // Roles are assumed through the STS endpoint of the bucket's region, over connections that
    // trust what the S3 connections trust.
    s3::ChainOptions chain;
    chain.region = AwsRegion;
    chain.caBundlePem = config->caBundlePem;
    config->credentials = s3::DefaultCredentialsChain(chain);
  }
  config->retry.maxAttempts = 10;
  config->retry.baseDelay = retryPolicy.baseDelay;
  config->retry.maxBackoff = retryPolicy.maxBackoff;
  s3Svc = std::make_unique<s3::Client>(*config);
  s3Uploader = std::make_unique<OptimizedS3Uploader>(*s3Svc, UploadConcurrency < 1 ? 5 : int(UploadConcurrency));
  downloadClient = std::make_unique<s3::Client>(*config);
  s3Downloader = std::make_unique<s3::Downloader>(*downloadClient);
  return Status::Ok();
}

Status BackupDestinationS3::createDirectoryIfNotExists(const std::string&) { return Status::Ok(); }

Result<std::vector<std::string>> BackupDestinationS3::listFiles(const std::string& prefix) {
  print(Format("[s3] listing files from %s in bucket %s\n", prefix.c_str(), S3Bucket.c_str()));
  return listFilesQuietly(prefix);
}

Result<std::vector<std::string>> BackupDestinationS3::listFilesQuietly(const std::string& prefix) {
  s3::Client::ListRequest req{S3Bucket, path::clean(prefix) + "/", "/", "", 0};
  std::vector<std::string> keys;
  while (true) {
    auto page = s3Svc->ListObjectsV2(req);
    if (!page.ok()) return page.status();
    for (auto& k : page->keys) {
      // A zero-byte "folder" object that consoles create is no file of the backup.
      if (EndsWith(k, "/")) continue;
      keys.push_back(std::move(k));
    }
    if (!page->isTruncated) return keys;
    req.continuationToken = page->nextContinuationToken;
  }
}

Status BackupDestinationS3::deleteFiles(const std::string& prefix) {
  print(Format("[s3] deleting files from %s in bucket %s\n", prefix.c_str(), S3Bucket.c_str()));
  auto failed = [](const std::string& reason) {
    return Status::Error("failed to delete destination directories in aws bucket: " + reason);
  };
  s3::Client::ListRequest req{S3Bucket, path::clean(prefix) + "/", "", "", 0};
  while (true) {
    auto page = s3Svc->ListObjectsV2(req);
    if (!page.ok()) return failed(page.message());
    if (page->keys.empty()) return Status::Ok();
    auto errors = s3Svc->DeleteObjects(S3Bucket, page->keys);
    if (!errors.ok()) return failed(errors.message());
    // Objects the service kept would survive an emptied destination.
    if (!errors->empty()) {
      const auto& [key, e] = errors->front();
      return failed(Format("DeleteObjects %s: %s: %s (%zu objects not deleted)", Quote(key).c_str(), e.code.c_str(),
                           e.message.c_str(), errors->size()));
    }
    if (!page->isTruncated) return Status::Ok();
    req.continuationToken = page->nextContinuationToken;
  }
}

std::string BackupDestinationS3::getMD5(const std::string& key) {
  auto head = s3Svc->HeadObject(S3Bucket, key);
  if (!head.ok() || head->metadata.empty()) return "";
  auto it = head->metadata.find(ToLower(kChecksumKey));
  return it == head->metadata.end() ? "" : ToLower(it->second);
}

Status BackupDestinationS3::renameFile(const std::string& oldKey, const std::string& newKey) {
  auto head = s3Svc->HeadObject(S3Bucket, oldKey);
  if (!head.ok()) return head.status();
  Status copied = head->contentLength > s3::kMaxSingleCopySize ? copyLargeObject(oldKey, newKey, *head)
                                                               : s3Svc->CopyObject(S3Bucket, newKey, S3Bucket, oldKey);
  if (!copied.ok()) return copied;
  return s3Svc->DeleteObject(S3Bucket, oldKey);
}

// The service copies at most 5 GiB in one request; larger objects are copied as the parts of a
// multipart upload that carries the source's metadata.
Status BackupDestinationS3::copyLargeObject(const std::string& sourceKey, const std::string& targetKey,
                                            const s3::HeadObjectResult& head) {
  auto id = s3Svc->CreateMultipartUpload(S3Bucket, targetKey, head.metadata);
  if (!id.ok()) return id.status();
  const int64_t size = head.contentLength;
  int64_t partSize = std::max(kCopyPartSize, (size + 9999) / 10000);
  const int64_t count = (size + partSize - 1) / partSize;
  std::vector<s3::CompletedPart> parts;
  parts.resize(size_t(count));
  std::atomic<int64_t> next{0};
  std::mutex m;
  Status err;
  auto worker = [&] {
    while (true) {
      {
        std::lock_guard<std::mutex> lock(m);
        if (!err.ok()) return;
      }
      int64_t i = next++;
      if (i >= count) return;
      int64_t first = i * partSize, last = std::min(size, first + partSize) - 1;
      auto etag = s3Svc->UploadPartCopy(S3Bucket, targetKey, *id, i + 1, S3Bucket, sourceKey, first, last);
      std::lock_guard<std::mutex> lock(m);
      if (!etag.ok()) {
        err = etag.status();
        return;
      }
      parts[size_t(i)] = {i + 1, *etag};
    }
  };
  {
    std::vector<std::jthread> workers;
    int n = int(std::min<int64_t>(count, UploadConcurrency < 1 ? 5 : UploadConcurrency));
    for (int i = 0; i < n; ++i) workers.emplace_back(worker);
  }
  if (err.ok()) err = s3Svc->CompleteMultipartUpload(S3Bucket, targetKey, *id, parts);
  if (!err.ok()) {
    Status aborted = s3Svc->AbortMultipartUpload(S3Bucket, targetKey, *id);
    if (!aborted.ok()) print("failed to abort multipart upload, " + aborted.message());
  }
  return err;
}

Status BackupDestinationS3::deleteFile(const std::string& key) { return s3Svc->DeleteObject(S3Bucket, key); }

Status BackupDestinationS3::copyFile(const std::string& localPath, const std::string& key) {
  print(Format("[s3] computing md5 checksum of %s\n", path::base(localPath).c_str()));
  auto checksum = GetMD5Checksum(localPath);
  if (!checksum.ok()) return checksum.status();
  print(Format("[s3] uploading %s\n", path::base(localPath).c_str()));
  return s3Uploader->Upload(localPath, S3Bucket, key, *checksum);
}

Status BackupDestinationS3::retrieveFile(const std::string& key, const std::string& localDirectory) {
  std::string name = path::base(key);
  // A key is outside input: its last element must not lead the file out of the directory.
  if (Status st = CheckPlainFileName(name); !st.ok()) return st;
  auto out = platform::PositionalWriter::Create(path::join(localDirectory, name));
  if (!out.ok()) return out.status();
  print(Format("[s3] downloading %s\n", key.c_str()));
  Status st = s3Downloader->Download(S3Bucket, key, **out);
  Status closed = (*out)->Close();
  return st.ok() ? closed : st;
}

}  // namespace vantry
