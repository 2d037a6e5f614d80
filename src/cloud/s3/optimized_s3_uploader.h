// Stores one file as one S3 object: up to 5 MiB with a single PutObject, larger files as a
// multipart upload whose parts one reader cuts and `concurrency` workers send at the same time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "cloud/s3/s3_client.h"
#include "platform/direct_io.h"
#include "base/bounded_queue.h"
#include "cloud/s3/file_parts_reader.h"
#include "utils/store_output.h"

namespace vantry {

// Files of this size or less go up in one request.
inline constexpr int64_t kSmallFileLimit = 5242880;
// The object's user metadata: the checksum text of the file, and the MD5 of the bytes uploaded.
inline constexpr const char* kChecksumKey = "Vantry-Cli-Md5";
inline constexpr const char* kContentMd5Key = "Vantry-Cli-Content-Md5";

// Parts ordered by part number, the order CompleteMultipartUpload expects.
struct completedParts {
  std::vector<s3::CompletedPart> parts;
  size_t Len() const { return parts.size(); }
  bool Less(size_t i, size_t j) const { return parts[i].partNumber < parts[j].partNumber; }
  void Swap(size_t i, size_t j) { std::swap(parts[i], parts[j]); }
  void Sort();
};

class OptimizedS3Uploader {
 public:
  // log: where a multipart upload that could not be aborted is told.
  OptimizedS3Uploader(s3::Client& client, int concurrency, StoreLog& log)
      : s3_(client), concurrency_(concurrency), log_(log) {}

  // The object's metadata entry "Vantry-Cli-Md5" carries the checksum text, and nothing else.
  Status Upload(const std::string& localPath, const std::string& bucket, const std::string& key,
                const std::string& checksum);
  // The same with the checksum text that GetMD5Checksum gives for the file, and the entry
  // "Vantry-Cli-Content-Md5" with the MD5 of the bytes sent: on the object as it is created when
  // that is known beforehand (a small file; a file whose checksum is its content's MD5, which the
  // bytes read for the upload must then give), else put on the completed object in place. A file that goes up in
  // one request is read once, into memory: its checksum, its Content-MD5 and the body sent are
  // the same bytes, whatever happens to the file meanwhile. beforeUpload runs once the checksum
  // is known, before anything is sent, with the size the file had when the upload began. stored,
  // when given, is told the bytes of every part the service accepted (from the workers' threads,
  // in any order) or of the whole small file; read, when given, every byte sent as it is read, in
  // file order (from the reader's thread).
  Status UploadWithChecksum(const std::string& localPath, const std::string& bucket, const std::string& key,
                            const std::function<void(uint64_t fileSize)>& beforeUpload,
                            const std::function<void(uint64_t bytes)>& stored = nullptr,
                            const std::function<void(const char* data, size_t size)>& read = nullptr);

 // From now on an upload of parts returns once its last part is read and handed to the workers,
  // with the bytes still on their way counted as stored: the workers go on to the next upload's
  // parts while the last ones are in flight, and the upload is completed (or aborted) behind the
  // caller, in the order the uploads were made. Settle tells how those ends went.
  void OverlapUploads() { overlap_ = true; }
  struct Failure {
    std::string key;
    Status status;
  };
  // The first failure, in the order of the uploads, among those whose end has run; with wait,
  // once every upload has ended.
  std::optional<Failure> Settle(bool wait);

  ~OptimizedS3Uploader();

 private:
  // One multipart upload, shared by the caller that reads it, the workers that send its parts and
  // the thread that completes it.
  struct Multipart {
    std::string bucket, key, uploadId;
    std::mutex mutex;  // guards what follows
    std::condition_variable partsEnded;
    Status err;
    completedParts completed;
    size_t inFlight = 0;  // parts queued or being sent
    bool readWhole = false;
    uint64_t reported = 0;  // bytes told to stored
    std::function<void(uint64_t bytes)> stored;  // cleared once the caller has returned
    bool callerWaits = false;  // its status goes to the caller, not to Settle
    // The metadata the object takes once complete, with the content's MD5 known only then.
    std::optional<s3::Metadata> replacedMetadata;
    bool ended = false;
    std::condition_variable endedSignal;
    bool enderDone = false;  // guarded by pendingMutex_: the thread that ended it is done with it
  };
  struct Job {
    std::shared_ptr<Multipart> upload;
    part piece;
  };

  // checksumOf gives the checksum text from the bytes of a small file, or (data null) from the file.
  using ChecksumOf = std::function<Result<std::string>(const char* data, size_t size)>;
  Status upload(const std::string& localPath, const std::string& bucketName, const std::string& objectKey,
                const ChecksumOf& checksumOf, const std::function<void(uint64_t fileSize)>& beforeUpload,
                const std::function<void(uint64_t bytes)>& stored);
  Status uploadSmallFile(platform::DirectFile& file, const ChecksumOf& checksumOf,
                         const std::function<void(uint64_t fileSize)>& beforeUpload);
  Status uploadLargeFile(platform::DirectFile& file);
  void startThreads();
  void uploadParts();
  void sendPart(Multipart& upload, part& piece);
  void finish(Multipart& upload);
  void recycle(platform::AlignedBuffer buffer);

  s3::Client& s3_;
  std::string bucket_;
  std::string key_;
  int concurrency_;
  StoreLog& log_;
  std::string filePath_;
  int64_t fileSize_ = 0;
  std::map<std::string, std::string> metadata_;
  bool recordContent_ = false;      // the running upload records the content's MD5
  bool checksumIsContent_ = false;  // the checksum text is the MD5 of the file's content
  std::function<void(uint64_t bytes)> storedBytes_;  // of the running upload; may be empty
  std::function<void(const char* data, size_t size)> readBytes_;  // likewise
  bool overlap_ = false;

  // Part buffers that finished their upload, handed to the reader again: the same few buffers
  // serve every file, so memory stays at the concurrency_ + 2 buffers in use (one per worker,
  // one queued, one being read).
  std::mutex poolMutex_;
  std::vector<platform::AlignedBuffer> pool_;

  // The uploads read whole that may still run or whose failure is not yet told, oldest first,
  // and the threads that end them.
  std::mutex pendingMutex_;  // guards what follows
  std::condition_variable pendingChanged_;
  std::deque<std::shared_ptr<Multipart>> pending_;
  std::vector<std::pair<std::shared_ptr<Multipart>, std::jthread>> enders_;

  // Room for one part; the workers run from the first multipart upload until the uploader goes.
  BoundedQueue<Job> queue_{1};
  std::vector<std::jthread> workers_;
};

}  // namespace vantry
