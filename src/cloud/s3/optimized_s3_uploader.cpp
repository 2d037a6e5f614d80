#include "cloud/s3/optimized_s3_uploader.h"

#include <algorithm>
#include <thread>

#include "base/base64.h"
#include "base/md5.h"
#include "base/strings.h"
#include "platform/console.h"
#include "utils/checksums.h"
#include "utils/directories.h"

namespace vantry {

namespace {

Result<std::string> md5Base64(const char* data, size_t size) {
  Md5 md5;
  md5.Update(data, size);
  const Md5Digest digest = md5.Final();
  if (!md5.ok()) return Status::Error("MD5 digest failed");
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

void completedParts::Sort() {
  std::sort(parts.begin(), parts.end(),
            [](const s3::CompletedPart& a, const s3::CompletedPart& b) { return a.partNumber < b.partNumber; });
}

Status OptimizedS3Uploader::Upload(const std::string& localPath, const std::string& bucketName,
                                   const std::string& objectKey, const std::string& checksum) {
  return upload(localPath, bucketName, objectKey, [&](const char*, size_t) -> Result<std::string> { return checksum; },
                nullptr, nullptr);
}

Status OptimizedS3Uploader::UploadWithChecksum(const std::string& localPath, const std::string& bucketName,
                                               const std::string& objectKey,
                                               const std::function<void(uint64_t fileSize)>& beforeUpload,
                                               const std::function<void(uint64_t)>& stored,
                                               const std::function<void(const char*, size_t)>& read) {
  auto checksumOf = [&](const char* data, size_t size) {
    return data ? GetMD5ChecksumOfBytes(localPath, data, size) : GetMD5Checksum(localPath);
  };
  readBytes = read;
  Status done = upload(localPath, bucketName, objectKey, checksumOf, beforeUpload, stored);
  readBytes = nullptr;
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

  filePath = localPath;
  bucket = bucketName;
  key = objectKey;
  fileSize = int64_t(size);
  storedBytes = stored;
  uploadId.clear();
  {
    std::lock_guard<std::mutex> lock(m);
    err = Status::Ok();
    completed.parts.clear();
  }

  Status result;
  if (fileSize > kSmallFileLimit) {
    auto checksum = checksumOf(nullptr, 0);
    if (checksum.ok()) {
      metadata = {{"Vantry-Cli-Md5", *checksum}};
      if (beforeUpload) beforeUpload(uint64_t(fileSize));
      result = uploadLargeFile(*file);
    } else {
      result = checksum.status();
    }
  } else {
    result = uploadSmallFile(*file, checksumOf, beforeUpload);
  }
  Status closed = file->Close();
  (void)closed;  // a read-only file has nothing to lose on close
  storedBytes = nullptr;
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
  if (*got < size_t(fileSize))
    return Status::Error(Format("failed to read from small file, unexpected EOF: the file ended after %zu of the %lld "
                                "bytes it had when the upload began",
                                *got, (long long)fileSize));
  size_t count = size_t(fileSize);
  if (readBytes) readBytes(buffer.data(), count);
  auto checksum = checksumOf(buffer.data(), count);
  if (!checksum.ok()) return checksum.status();
  metadata = {{"Vantry-Cli-Md5", *checksum}};
  auto contentMd5 = md5Base64(buffer.data(), count);
  if (!contentMd5.ok()) return Status::Error("failed to read from small file, " + contentMd5.message());
  if (beforeUpload) beforeUpload(uint64_t(fileSize));
  Status put = s3.PutObject(bucket, key, std::string_view(buffer.data(), count), *contentMd5, metadata);
  if (put.ok() && storedBytes) storedBytes(count);
  return put;
}

Status OptimizedS3Uploader::uploadLargeFile(platform::DirectFile& file) {
  auto id = s3.CreateMultipartUpload(bucket, key, metadata);
  if (!id.ok()) return id.status();
  uploadId = *id;

  // Room for one part: at most concurrency + 2 part buffers exist at a time (one per worker, one
  // queued, one being read).
  BoundedQueue<part> queue(1);
  FilePartsReader reader;
  reader.partRead = readBytes;
  reader.newBuffer = [this](size_t size) {
    std::lock_guard<std::mutex> lock(poolMutex);
    while (!pool.empty()) {
      platform::AlignedBuffer b = std::move(pool.back());
      pool.pop_back();
      if (b.size() == size) return b;
    }
    return platform::AlignedBuffer(size);
  };
  {
    DirectPartSource source(file);
    std::jthread readerThread([&] { reader.Read(source, queue); });
    std::vector<std::jthread> workers;
    for (int i = 0; i < std::max(1, concurrency); ++i) workers.emplace_back([&] { uploadParts(queue); });
    for (auto& w : workers) w.join();
    // The workers may have stopped on an error with the reader waiting for room: release it.
    queue.CloseAndDrain();
  }
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    pool.clear();
  }
  if (!reader.Error().ok()) seterr(reader.Error());
  complete();
  return geterr();
}

void OptimizedS3Uploader::uploadParts(BoundedQueue<part>& queue) {
  while (true) {
    std::optional<part> p = queue.Pop();
    if (!p || !geterr().ok()) return;
    auto contentMd5 = md5Base64(p->buff.data(), p->size);
    if (!contentMd5.ok()) {
      seterr(Status::Error("failed to create md5: " + contentMd5.message()));
      queue.CloseAndDrain();
      return;
    }
    auto etag = s3.UploadPart(bucket, key, uploadId, p->nr, std::string_view(p->buff.data(), p->size), *contentMd5);
    if (!etag.ok()) {
      seterr(Status::Error("failed to upload part: " + etag.message()));
      // The other workers stop at their next part, and the reader at its next push.
      queue.CloseAndDrain();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m);
      completed.parts.push_back({p->nr, *etag});
    }
    if (storedBytes) storedBytes(p->size);
    std::lock_guard<std::mutex> lock(poolMutex);
    pool.push_back(std::move(p->buff));
  }
}

void OptimizedS3Uploader::complete() {
  if (geterr().ok()) {
    std::vector<s3::CompletedPart> parts;
    {
      std::lock_guard<std::mutex> lock(m);
      completed.Sort();
      parts = completed.parts;
    }
    Status st = s3.CompleteMultipartUpload(bucket, key, uploadId, parts);
    if (st.ok()) return;
    seterr(st);
  }
  fail();
}

void OptimizedS3Uploader::fail() {
  Status st = s3.AbortMultipartUpload(bucket, key, uploadId);
  if (!st.ok()) platform::WriteAll(platform::Stream::Out, "failed to abort multipart upload, " + st.message());
}

Status OptimizedS3Uploader::geterr() {
  std::lock_guard<std::mutex> lock(m);
  return err;
}

void OptimizedS3Uploader::seterr(Status error) {
  std::lock_guard<std::mutex> lock(m);
  err = std::move(error);
}

}  // namespace vantry
