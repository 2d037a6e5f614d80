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
  uploadId_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    err_ = Status::Ok();
    completed_.parts.clear();
  }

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
  uploadId_ = *id;

  // Room for one part: at most concurrency + 2 part buffers exist at a time (one per worker, one
  // queued, one being read).
  BoundedQueue<part> queue(1);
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
  {
    DirectPartSource source(file);
    std::jthread readerThread([&] { reader.Read(source, queue); });
    std::vector<std::jthread> workers;
    for (int i = 0; i < std::max(1, concurrency_); ++i) workers.emplace_back([&] { uploadParts(queue); });
    for (auto& worker : workers) worker.join();
    // The workers may have stopped on an error with the reader waiting for room: release it.
    queue.CloseAndDrain();
  }
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    pool_.clear();
  }
  if (!reader.Error().ok()) seterr(reader.Error());
  const std::string read = HexEncode(content.Final());
  if (geterr().ok() && !content.ok()) seterr(Status::Error("MD5 digest failed"));
  auto recorded = metadata_.find(kContentMd5Key);
  if (geterr().ok() && recorded != metadata_.end() && recorded->second != read)
    seterr(Status::Error(Format("%s changed while it was uploaded: its checksum was %s, the bytes sent give %s",
                                filePath_.c_str(), recorded->second.c_str(), read.c_str())));
  complete();
  if (!geterr().ok() || !recordContent_ || recorded != metadata_.end()) return geterr();
  // The checksum of a chunk is its footer's hash: the content's MD5, known only now, goes on the
  // stored object in place. Larger objects than one copy may take are left without it.
  if (fileSize_ > s3::kMaxSingleCopySize) return Status::Ok();
  s3::Metadata metadata = metadata_;
  metadata[kContentMd5Key] = read;
  return s3_.ReplaceObjectMetadata(bucket_, key_, metadata);
}

void OptimizedS3Uploader::uploadParts(BoundedQueue<part>& queue) {
  while (true) {
    std::optional<part> next = queue.Pop();
    if (!next || !geterr().ok()) return;
    auto contentMd5 = md5Base64(next->buff.data(), next->size);
    if (!contentMd5.ok()) {
      seterr(Status::Error("failed to create md5: " + contentMd5.message()));
      queue.CloseAndDrain();
      return;
    }
    const std::string_view body(next->buff.data(), next->size);
    auto etag = s3_.UploadPart(bucket_, key_, uploadId_, next->nr, body, *contentMd5);
    if (!etag.ok()) {
      seterr(Status::Error("failed to upload part: " + etag.message()));
      // The other workers stop at their next part, and the reader at its next push.
      queue.CloseAndDrain();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completed_.parts.push_back({next->nr, *etag});
    }
    if (storedBytes_) storedBytes_(next->size);
    std::lock_guard<std::mutex> lock(poolMutex_);
    pool_.push_back(std::move(next->buff));
  }
}

void OptimizedS3Uploader::complete() {
  if (geterr().ok()) {
    std::vector<s3::CompletedPart> parts;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completed_.Sort();
      parts = completed_.parts;
    }
    Status st = s3_.CompleteMultipartUpload(bucket_, key_, uploadId_, parts);
    if (st.ok()) return;
    seterr(st);
  }
  fail();
}

void OptimizedS3Uploader::fail() {
  Status st = s3_.AbortMultipartUpload(bucket_, key_, uploadId_);
  if (!st.ok()) log_.Print("failed to abort multipart upload, " + st.message());
}

Status OptimizedS3Uploader::geterr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

void OptimizedS3Uploader::seterr(Status error) {
  std::lock_guard<std::mutex> lock(mutex_);
  err_ = std::move(error);
}

}  // namespace vantry
