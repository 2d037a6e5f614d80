// The Blob service client: each operation is one REST operation of the service, authorized with
// Shared Key, a shared access signature or a Microsoft Entra ID bearer token, sent through
// SendHttp and answered or failed as a value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "cloud/azure/azure_credential_chain.h"
#include "cloud/azure/shared_key.h"
#include "web/http.h"

namespace vantry::azure {

// Overrides the public endpoint, for Azurite and other compatible stores: a blob service URL
// such as http://127.0.0.1:10000/devstoreaccount1.
inline constexpr const char* kEndpointVariable = "AZURE_STORAGE_SERVICE_ENDPOINT";

// The account's blob service URL: the environment's override, else the public cloud's.
std::string BlobEndpoint(const std::string& account);

// Now as an RFC 1123 date in GMT (the x-ms-date of a request), whatever the process's locale.
std::string HttpDateNow();

struct BlobClientOptions {
  std::string endpoint;  // empty: BlobEndpoint(account)
  int listPageSize = 0;  // maxresults of List Blobs; 0 leaves the service's page size
};

using BlobMetadata = std::vector<std::pair<std::string, std::string>>;

struct BlobPage {
  std::vector<std::string> names;
  // For each name: its Last-Modified and ETag properties, as the service wrote them, and its
  // Content-Length (-1 where the answer gives none).
  std::vector<std::string> lastModified;
  std::vector<std::string> etags;
  std::vector<int64_t> sizes;
  // For each name, when the listing was asked for it: its metadata, names lower-cased.
  std::vector<BlobMetadata> metadata;
  std::string nextMarker;   // empty on the last page
  std::string serviceDate;  // the Date of the answer, the service's own clock
};

struct BlobProperties {
  int64_t contentLength = 0;
  std::string copyId;
  std::string copyStatus;  // pending, success, aborted, failed; empty when never a copy target
  std::string copyStatusDescription;
};

enum class AppendOutcome { Appended, PositionMoved };

// Acquired: the lease is this client's; Held: another lease is active on the container; Missing:
// there is no such container.
enum class LeaseOutcome { Acquired, Held, Missing };

class BlobClient {
 public:
  // Checks the account name and key and the endpoint; sends nothing.
  static Result<BlobClient> Create(const std::string& account, const std::string& keyBase64,
                                   BlobClientOptions options = {});
  // With the credentials of the environment's chain; their endpoint (a connection string's) is
  // taken unless the options name one. A signature or a token is sent only over https or to this
  // machine, since either lets whoever reads it act on the account.
  static Result<BlobClient> Create(const AzureCredentials& credentials, BlobClientOptions options = {});

  // False when the container already existed.
  Result<bool> CreateContainer(const std::string& container);
  // Get Container Properties: false when the container does not exist.
  Result<bool> ContainerExists(const std::string& container);
  // Lease Container: acquire a lease of durationSeconds (15 to 60) under the proposed id; renew and
  // release a lease of this id. A renewal answers false once the lease is no longer this id's.
  Result<LeaseOutcome> AcquireContainerLease(const std::string& container, const std::string& leaseId,
                                             int durationSeconds);
  Result<bool> RenewContainerLease(const std::string& container, const std::string& leaseId);
  Status ReleaseContainerLease(const std::string& container, const std::string& leaseId);
  // Names lower-cased.
  Result<BlobMetadata> GetContainerMetadata(const std::string& container);
  // Replaces the container's metadata, while the lease of leaseId holds it.
  Status SetContainerMetadata(const std::string& container, const BlobMetadata& metadata, const std::string& leaseId);
  // One page of the container's blobs; an empty marker asks for the first. withMetadata brings
  // each blob's metadata in the same answer.
  Result<BlobPage> ListBlobs(const std::string& container, const std::string& marker, bool withMetadata = false);
  // Put Blob of an empty append blob. ifAbsent: refuse to replace an existing blob, answering false.
  Result<bool> PutAppendBlob(const std::string& container, const std::string& blob, bool ifAbsent = false);
  // Append Block on condition that the blob is `position` bytes long, so that a repeated block
  // cannot land twice; PositionMoved when the service refused it for that reason. failure, when
  // given, tells the kind of a transport failure.
  Result<AppendOutcome> AppendBlock(const std::string& container, const std::string& blob, const char* data,
                                    size_t size, int64_t position, SendFailure* failure = nullptr);
  Status SetBlobMetadata(const std::string& container, const std::string& blob, const BlobMetadata& metadata);
  // Names lower-cased, as the service keeps them case-insensitively.
  Result<BlobMetadata> GetBlobMetadata(const std::string& container, const std::string& blob);
  Result<BlobProperties> GetBlobProperties(const std::string& container, const std::string& blob);
  // Copy Blob within the container, waiting until the service reports the copy finished. The
  // target receives the source's content and metadata.
  Status CopyBlob(const std::string& container, const std::string& source, const std::string& target);
  // With ifMatch set, only while the blob still has that ETag (it is unchanged since it was seen).
  Status DeleteBlob(const std::string& container, const std::string& blob, const std::string& ifMatch = "");
  // Get Blob of the whole blob, its body streamed into the writer (return false to abort). A
  // service error's body never reaches the writer. The answer's metadata comes back with it, so
  // that it describes the very bytes received. sized, when given, is told the answer's length
  // before the first byte of a body that is not empty reaches the writer.
  Result<BlobMetadata> GetBlob(const std::string& container, const std::string& blob,
                               const std::function<bool(const char*, size_t)>& writer,
                               const std::function<void(int64_t length)>& sized = nullptr);

  // Get Blob of the length bytes from offset (fewer at the blob's end).
  Result<std::string> GetBlobRange(const std::string& container, const std::string& blob, uint64_t offset,
                                   size_t length);
  // The same streamed into write (return false to abort); restart is told when a body begins.
  // metadata, when given, receives the blob's metadata as the answer gives it: that of the very
  // bytes received.
  Status GetBlobRangeTo(const std::string& container, const std::string& blob, uint64_t offset, size_t length,
                        const std::function<bool(const char*, size_t)>& write, const std::function<void()>& restart,
                        BlobMetadata* metadata = nullptr);

  const std::string& endpoint() const { return endpoint_; }

 private:
  struct Call {
    Call(std::string method, std::string container, std::string blob = "", QueryParams query = {},
         HttpHeaders headers = {})
        : method(std::move(method)),
          container(std::move(container)),
          blob(std::move(blob)),
          query(std::move(query)),
          headers(std::move(headers)) {}
    std::string method;
    std::string container;
    std::string blob;  // empty for container operations
    QueryParams query;
    HttpHeaders headers;
    const char* body = nullptr;
    size_t bodySize = 0;
    std::function<bool(const char*, size_t)> writer;
    std::function<void(const HttpHeaders&)> bodyStarts;
  };

  BlobClient(std::string endpoint, std::string basePath, BlobClientOptions options)
      : endpoint_(std::move(endpoint)), basePath_(std::move(basePath)), options_(options) {}
  static Result<BlobClient> atEndpoint(std::string endpoint, BlobClientOptions options);
  std::string pathOf(const std::string& container, const std::string& blob) const;
  // The URL of the blob or container, with the shared access signature when there is one.
  std::string urlOf(const std::string& path, const QueryParams& query) const;
  Status authorize(HttpRequest& request, const std::string& path, const QueryParams& query) const;
  Result<HttpResponse> send(Call call, SendFailure* failure = nullptr) const;

  // One of the three.
  std::optional<SharedKey> key_;
  std::optional<SasToken> sas_;
  std::shared_ptr<TokenCredential> token_;
  std::string endpoint_;  // without a trailing "/"
  std::string basePath_;  // the endpoint's own path, "" or "/devstoreaccount1"
  BlobClientOptions options_;
  // The connections of this client's requests.
  mutable HttpConnectionPool connections_;
};

// "<operation> <container>[/<blob>] failed. HTTP Status: <status> (<error code>)"; of kind
// AccessRefused for 401 and 403.
Status ServiceError(std::string_view operation, std::string_view target, const HttpResponse& response);
// The error code of a failed answer: the x-ms-error-code header, else the Code of the XML body.
std::string ErrorCode(const HttpResponse& response);

}  // namespace vantry::azure
