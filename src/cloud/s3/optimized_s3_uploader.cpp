#include "cloud/s3/optimized_s3_uploader.h"

#include <algorithm>
#include <thread>

#include "base/base64.h"
#include "base/hex.h"
#include "base/md5.h"
#include "base/strings.h"
#include "utils/checksums.h"
#include "utils/directories.h"
#include "utils/paths.h"

namespace vantry {

namespace {

Result<Md5Digest> md5Of(const char* data, size_t size) {
  Md5 md5;
  md5.Update(data, size);
  const Md5Digest digest = md5.Final();
  if (!md5.ok()) return Status::Error("MD5 digest failed");
  return digest;
}

std::string base64Of(const Md5Digest& digest) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> md5Base64(const char* data, size_t size) {
  auto digest = md5Of(data, size);
  if (!digest.ok()) return digest.status();
  return base64Of(*digest);
}

}  // namespace

void completedParts::Sort() {
  std::sort(parts.begin(), parts.end(),
            [](const s3::CompletedPart& a, const s3::CompletedPart& b) { return a.partNumber < b.partNumber; });
}

Status OptimizedS3Uploader::Upload(const std::string& localPath, const std::string& bucketName,
                                   const std::string& objectKey, const std::string& checksum) {
  recordContent_ = false;
  checksumIsContent_ = false;
  return upload(localPath, bucketName, objectKey, [&](const char*, size_t) -> Result<std::string> { return checksum; },
                nullptr, nullptr);
}

Status OptimizedS3Uploader::UploadWithChecksum(const std::string& localPath, const std::string& bucketName,
                                               const std::string& objectKey,
                                               const std::function<void(uint64_t fileSize)>& beforeUpload,
                                               const std::function<void(uint64_t)>& stored,
                                               const std::function<void(const char*, size_t)>& read) {
  auto checksumOf = [&](const char* data, size_t size) {
    return data ? GetMD5ChecksumOfBytes(localPath, data, size) : GetMD5Checksum(localPath, log_);
  };
  readBytes_ = read;
  recordContent_ = true;
  checksumIsContent_ = !IsChunk(localPath);
  Status done = upload(localPath, bucketName, objectKey, checksumOf, beforeUpload, stored);
  readBytes_ = nullptr;
  return done;
}

Status OptimizedS3Uploader::upload(const std::string& localPath, const std::string& bucketName,
                                   const std::string& objectKey, const ChecksumOf& checksumOf,
                                   const std::function<void(uint64_t fileSize)>& beforeUpload,
                                   const std::function<void(uint64_t)>& stored) {
  auto measured = FileSize(localPath);
  if (!measured.ok()) return Status::Error("failed to get file information, " + measured.message());
  const uint64_t size = *measured;
  auto file = platform::DirectFile::OpenRead(localPath);
  if (!file.ok()) return Status::Error("failed to open file, " + file.message());

  filePath_ = localPath;
  bucket_ = bucketName;
  key_ = objectKey;
  fileSize_ = int64_t(size);
  storedBytes_ = stored;

  Status result;
  if (fileSize_ > kSmallFileLimit) {
    auto checksum = checksumOf(nullptr, 0);
    if (checksum.ok()) {
      metadata_ = {{kChecksumKey, *checksum}};
      // The content's MD5 is the checksum when that was computed from the content; the read for
      // the upload must then give the same, or the file changed in between.
      if (recordContent_ && checksumIsContent_) metadata_[kContentMd5Key] = *checksum;
      if (beforeUpload) beforeUpload(uint64_t(fileSize_));
      result = uploadLargeFile(*file);
    } else {
      result = checksum.status();
    }
  } else {
    result = uploadSmallFile(*file, checksumOf, beforeUpload);
  }
  Status closed = file->Close();
  (void)closed;  // a read-only file has nothing to lose on close
  storedBytes_ = nullptr;
  return result;
}

Status OptimizedS3Uploader::uploadSmallFile(platform::DirectFile& file, const ChecksumOf& checksumOf,
                                            const std::function<void(uint64_t fileSize)>& beforeUpload) {
  platform::AlignedBuffer buffer{size_t(kSmallFileLimit)};
  auto got = file.ReadFull(buffer.data(), buffer.size(), 0);
  if (!got.ok()) return Status::Error("failed to read from small file, " + got.message());
  // The body is what was read, capped at the size measured at the start; its own MD5 is the
  // Content-MD5, so that a file changing meanwhile cannot make the two disagree. A file that
  // shrank is not stored short.
  if (*got < size_t(fileSize_))
    return Status::Error(Format("failed to read from small file, unexpected EOF: the file ended after %zu of the %lld "
                                "bytes it had when the upload began",
                                *got, (long long)fileSize_));
  size_t count = size_t(fileSize_);
  if (readBytes_) readBytes_(buffer.data(), count);
  auto checksum = checksumOf(buffer.data(), count);
  if (!checksum.ok()) return checksum.status();
  auto content = md5Of(buffer.data(), count);
  if (!content.ok()) return Status::Error("failed to read from small file, " + content.message());
  metadata_ = {{kChecksumKey, *checksum}};
  if (recordContent_) metadata_[kContentMd5Key] = HexEncode(*content);
  if (beforeUpload) beforeUpload(uint64_t(fileSize_));
  Status put = s3_.PutObject(bucket_, key_, std::string_view(buffer.data(), count), base64Of(*content), metadata_);
  if (put.ok() && storedBytes_) storedBytes_(count);
  return put;
}

Status OptimizedS3Uploader::uploadLargeFile(platform::DirectFile& file) {
  auto id = s3_.CreateMultipartUpload(bucket_, key_, metadata_);
  if (!id.ok()) return id.status();
  auto upload = std::make_shared<Multipart>();
  upload->bucket = bucket_;
  upload->key = key_;
  upload->uploadId = *id;
  upload->stored = storedBytes_;
  startThreads();

  FilePartsReader reader;
  Md5 content;
  reader.partRead = [&](const char* data, size_t size) {
    content.Update(data, size);
    if (readBytes_) readBytes_(data, size);
  };
  reader.newBuffer = [this](size_t size) {
    std::lock_guard<std::mutex> lock(poolMutex_);
    while (!pool_.empty()) {
      platform::AlignedBuffer buffer = std::move(pool_.back());
      pool_.pop_back();
      if (buffer.size() == size) return buffer;
    }
    return platform::AlignedBuffer(size);
  };
  DirectPartSource source(file);
  reader.Read(source, [&](part next) {
    {
      std::lock_guard<std::mutex> lock(upload->mutex);
      // The workers stopped on an error: nothing more is read.
      if (!upload->err.ok()) return false;
      ++upload->inFlight;
    }
    if (queue_.Push(Job{upload, std::move(next)})) return true;
    std::lock_guard<std::mutex> lock(upload->mutex);
    --upload->inFlight;
    return false;
  });

  const std::string read = HexEncode(content.Final());
  Status whole = reader.Error();
  if (whole.ok() && !content.ok()) whole = Status::Error("MD5 digest failed");
  auto recorded = metadata_.find(kContentMd5Key);
  if (whole.ok() && recorded != metadata_.end() && recorded->second != read)
    whole = Status::Error(Format("%s changed while it was uploaded: its checksum was %s, the bytes sent give %s",
                                 filePath_.c_str(), recorded->second.c_str(), read.c_str()));
  // The checksum of a chunk is its footer's hash: the content's MD5, known only now, goes on the
  // stored object in place once it is complete. Larger objects than one copy may take are left
  // without it.
  if (recordContent_ && recorded == metadata_.end() && fileSize_ <= s3::kMaxSingleCopySize) {
    upload->replacedMetadata = metadata_;
    (*upload->replacedMetadata)[kContentMd5Key] = read;
  }
  const bool wait = !overlap_ || !whole.ok();
  {
    std::lock_guard<std::mutex> lock(upload->mutex);
    if (!whole.ok() && (upload->err.ok() || !reader.Error().ok())) upload->err = whole;
    upload->readWhole = true;
    upload->callerWaits = wait;
    if (!wait) {
      // The parts on their way count as stored: the caller's display ends with this call.
      if (upload->stored && uint64_t(fileSize_) > upload->reported) upload->stored(uint64_t(fileSize_) - upload->reported);
      upload->stored = nullptr;
    }
  }
  upload->partsEnded.notify_all();
  {
    // Each upload is completed on a thread of its own as soon as its parts have ended, so that
    // the service works on several completions at once while the next parts arrive.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.push_back(upload);
    Multipart* ending = upload.get();
    enders_.emplace_back(upload, std::jthread([this, ending] {
      finish(*ending);
      std::lock_guard<std::mutex> ended(pendingMutex_);
      ending->enderDone = true;
      pendingChanged_.notify_all();
    }));
  }
  if (!wait) return Status::Ok();
  std::unique_lock<std::mutex> lock(upload->mutex);
  upload->endedSignal.wait(lock, [&] { return upload->ended; });
  upload->stored = nullptr;
  return upload->err;
}

void OptimizedS3Uploader::startThreads() {
  if (!workers_.empty()) return;
  for (int i = 0; i < std::max(1, concurrency_); ++i) workers_.emplace_back([this] { uploadParts(); });
}

void OptimizedS3Uploader::uploadParts() {
  while (std::optional<Job> next = queue_.Pop()) {
    Multipart& upload = *next->upload;
    sendPart(upload, next->piece);
    recycle(std::move(next->piece.buff));
    {
      std::lock_guard<std::mutex> lock(upload.mutex);
      --upload.inFlight;
    }
    upload.partsEnded.notify_all();
  }
}

// Sends one part unless its upload has failed; a failure stops the upload's other parts.
void OptimizedS3Uploader::sendPart(Multipart& upload, part& piece) {
  {
    std::lock_guard<std::mutex> lock(upload.mutex);
    if (!upload.err.ok()) return;
  }
  auto contentMd5 = md5Base64(piece.buff.data(), piece.size);
  if (!contentMd5.ok()) {
    std::lock_guard<std::mutex> lock(upload.mutex);
    upload.err = Status::Error("failed to create md5: " + contentMd5.message());
    return;
  }
  const std::string_view body(piece.buff.data(), piece.size);
  auto etag = s3_.UploadPart(upload.bucket, upload.key, upload.uploadId, piece.nr, body, *contentMd5);
  std::lock_guard<std::mutex> lock(upload.mutex);
  if (!etag.ok()) {
    if (upload.err.ok()) upload.err = Status::Error("failed to upload part: " + etag.message());
    return;
  }
  upload.completed.parts.push_back({piece.nr, *etag});
  if (upload.stored) upload.stored(piece.size);
  upload.reported += piece.size;
}

void OptimizedS3Uploader::recycle(platform::AlignedBuffer buffer) {
  std::lock_guard<std::mutex> lock(poolMutex_);
  pool_.push_back(std::move(buffer));
}

// Completes the upload once its parts have ended, or aborts it after a failure.
void OptimizedS3Uploader::finish(Multipart& upload) {
  std::vector<s3::CompletedPart> parts;
  Status err;
  {
    std::unique_lock<std::mutex> lock(upload.mutex);
    upload.partsEnded.wait(lock, [&] { return upload.readWhole && upload.inFlight == 0; });
    upload.completed.Sort();
    parts = upload.completed.parts;
    err = upload.err;
  }
  if (err.ok()) err = s3_.CompleteMultipartUpload(upload.bucket, upload.key, upload.uploadId, parts);
  if (!err.ok()) {
    Status aborted = s3_.AbortMultipartUpload(upload.bucket, upload.key, upload.uploadId);
    if (!aborted.ok()) log_.Print("failed to abort multipart upload, " + aborted.message());
  } else if (upload.replacedMetadata) {
    err = s3_.ReplaceObjectMetadata(upload.bucket, upload.key, *upload.replacedMetadata);
  }
  {
    std::lock_guard<std::mutex> lock(upload.mutex);
    upload.err = err;
    upload.ended = true;
  }
  upload.endedSignal.notify_all();
}

std::optional<OptimizedS3Uploader::Failure> OptimizedS3Uploader::Settle(bool wait) {
  std::vector<std::jthread> done;  // joined once the lock is released
  std::optional<Failure> failure;
  std::unique_lock<std::mutex> lock(pendingMutex_);
  if (wait)
    pendingChanged_.wait(lock, [&] {
      return std::all_of(enders_.begin(), enders_.end(), [](const auto& ender) { return ender.first->enderDone; });
    });
  for (auto it = enders_.begin(); it != enders_.end();) {
    if (!it->first->enderDone) {
      ++it;
      continue;
    }
    done.push_back(std::move(it->second));
    it = enders_.erase(it);
  }
  // The uploads that ended well, or whose caller heard how they ended, need telling no more; the
  // first failure stays at the front.
  for (auto it = pending_.begin(); it != pending_.end();) {
    Multipart& upload = **it;
    if (!upload.enderDone) {
      ++it;
      continue;
    }
    Status err;
    bool untold;
    {
      std::lock_guard<std::mutex> state(upload.mutex);
      err = upload.err;
      untold = !err.ok() && !upload.callerWaits;
    }
    if (untold) {
      if (!failure) failure = Failure{upload.key, err};
      ++it;
    } else {
      it = pending_.erase(it);
    }
  }
  lock.unlock();
  return failure;
}

OptimizedS3Uploader::~OptimizedS3Uploader() {
  (void)Settle(true);
  queue_.Close();
  for (auto& worker : workers_) worker.join();
}

}  // namespace vantry
