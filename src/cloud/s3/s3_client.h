// The S3 requests the backup store sends, each by its API name, signed with Signature Version 4
// and retried by the retry policy. One client serves several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cloud/s3/credentials.h"
#include "cloud/s3/retry.h"
#include "cloud/s3/s3_xml.h"
#include "web/http.h"

namespace vantry::s3 {

struct ClientConfig {
  std::string region;
  std::string endpoint;  // scheme://host[:port], no path
  // Path-style addressing (endpoint/bucket/key) instead of bucket.host/key.
  bool pathStyle = false;
  std::shared_ptr<CredentialsProvider> credentials;
  RetryPolicy retry;
  bool verifyPeer = true;
  std::string caBundlePem;  // trusted instead of the system's roots when set
  // The time limits of each attempt; tests shorten them.
  long connectTimeoutSeconds = kConnectTimeoutSeconds;
  long lowSpeedSeconds = kLowSpeedSeconds;
  // Told of every attempt that will be made again, with its reason and the wait before it, so
  // that an operator sees why a command takes long. Several threads may call it at once.
  std::function<void(const std::string& line)> announceRetry;
};

// The configuration S3 tools use: the region given; the endpoint from AWS_ENDPOINT_URL_S3, else
// AWS_ENDPOINT_URL, else the region's AWS endpoint; path-style addressing on an overridden
// endpoint; the CA bundle of AWS_CA_BUNDLE or the profile's ca_bundle. The error says what
// cannot be used.
Result<ClientConfig> LoadClientConfig(const std::string& region, std::shared_ptr<CredentialsProvider> credentials,
                                      const EnvLookup& env = ProcessEnv);

struct HeadObjectResult {
  int64_t contentLength = 0;
  std::string etag;
  // x-amz-meta-* entries, names in lower case without the prefix.
  std::map<std::string, std::string> metadata;
};

using Metadata = std::map<std::string, std::string>;

// S3 forbids copying an object larger than this in one request.
inline constexpr int64_t kMaxSingleCopySize = int64_t(5) << 30;

class Client {
 public:
  explicit Client(ClientConfig config);

  struct ListRequest {
    std::string bucket;
    std::string prefix;
    std::string delimiter;
    std::string continuationToken;
    int maxKeys = 0;  // 0: the service's default (1000)
  };
  Result<ListPage> ListObjectsV2(const ListRequest& request);
  // At most 1000 keys; the keys the service could not delete are reported back.
  Result<std::vector<std::pair<std::string, ServiceError>>> DeleteObjects(const std::string& bucket,
                                                                          const std::vector<std::string>& keys);
  Result<HeadObjectResult> HeadObject(const std::string& bucket, const std::string& key);
  // Copies within the service, content and metadata (source is "bucket/key").
  Status CopyObject(const std::string& bucket, const std::string& key, const std::string& sourceBucket,
                    const std::string& sourceKey);
  // CopyObject of the object onto itself with the metadata given in place of its own: the bytes
  // stay as they are. At most kMaxSingleCopySize bytes.
  Status ReplaceObjectMetadata(const std::string& bucket, const std::string& key, const Metadata& metadata);
  Status DeleteObject(const std::string& bucket, const std::string& key);
  Status PutObject(const std::string& bucket, const std::string& key, std::string_view body,
                   const std::string& contentMd5, const Metadata& metadata);
  Result<std::string> CreateMultipartUpload(const std::string& bucket, const std::string& key,
                                            const Metadata& metadata);
  // The part's entity tag.
  Result<std::string> UploadPart(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                 int64_t partNumber, std::string_view body, const std::string& contentMd5);
  // Bytes first..last (inclusive) of the source object as a part.
  Result<std::string> UploadPartCopy(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                     int64_t partNumber, const std::string& sourceBucket, const std::string& sourceKey,
                                     int64_t first, int64_t last);
  Status CompleteMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                 const std::vector<CompletedPart>& parts);
  Status AbortMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId);
  struct UploadsRequest {
    std::string bucket;
    std::string prefix;
    std::string delimiter;
    std::string keyMarker;
    std::string uploadIdMarker;
  };
  // One page of the multipart uploads begun and neither completed nor aborted; an empty page
  // marked notImplemented from a store that does not implement the listing.
  Result<MultipartUploadsPage> ListMultipartUploads(const UploadsRequest& request);
  // One page of the parts an upload holds; partNumberMarker empty for the first.
  Result<PartsPage> ListParts(const std::string& bucket, const std::string& key, const std::string& uploadId,
                              const std::string& partNumberMarker);
  // GetObject of a small object, read whole; absent (found false) when the service has no
  // object of the key.
  struct ObjectRead {
    bool found = false;
    std::string body;
    std::string lastModified;  // as the service wrote it (an HTTP date)
    std::string serviceDate;   // the Date of the answer: the service's clock
  };
  Result<ObjectRead> GetSmallObject(const std::string& bucket, const std::string& key);
  // PutObject of a small body without metadata. With ifAbsent, on condition that no object has
  // the key ("If-None-Match: *"): Exists when the service refused it for that reason, or because
  // another conditional write of the key was under way (a store that ignores the condition writes
  // anyway). Denied when the credentials may not write there.
  enum class PutOutcome { Written, Exists, Denied };
  Result<PutOutcome> PutSmallObject(const std::string& bucket, const std::string& key, std::string_view body,
                                    bool ifAbsent);
  // Bytes first..last (inclusive) of the object, as many as the answer's body holds.
  Result<std::string> GetObjectRange(const std::string& bucket, const std::string& key, int64_t first, int64_t last);
  // The same streamed into write (return false to abort); restart is told when an attempt made
  // again sends the body from its first byte once more.
  // metadata, when given, receives the object's x-amz-meta-* entries as the answer gives them
  // (names in lower case without the prefix): those of the very bytes received.
  Status GetObjectRangeTo(const std::string& bucket, const std::string& key, int64_t first, int64_t last,
                          const std::function<bool(const char*, size_t)>& write, const std::function<void()>& restart,
                          Metadata* metadata = nullptr);

  const ClientConfig& config() const { return config_; }

 private:
  struct Request {
    std::string operation;  // the API name, for error texts
    std::string method;
    std::string bucket;
    std::string key;
    std::vector<std::pair<std::string, std::string>> query;
    HttpHeaders headers;
    std::string_view body;
    std::string contentType;
    // Some operations answer 200 and put an error in the body when they fail late.
    bool errorMayComeWith200 = false;
    // Statuses that are answers of the operation rather than failures (a 501 Not Implemented
    // where a store lacks the operation, a 404 where absence is the answer).
    std::vector<int> answers{};
    // A successful answer's body streamed here instead of kept; restart is called when a body
    // begins, so that an attempt made again writes from the start.
    std::function<bool(const char*, size_t)> writer{};
    std::function<void()> restart{};
  };
  Result<HttpResponse> send(const Request& request);
  std::chrono::milliseconds backoff(int attemptsMade);

  ClientConfig config_;
  std::mutex rngMutex_;
  std::mt19937_64 rng_;
  // The connections of this client's requests, shared by the threads that send through it.
  HttpConnectionPool connections_;
  // The endpoint is plain http to another machine.
  bool plainToRemote_;
};

}  // namespace vantry::s3
