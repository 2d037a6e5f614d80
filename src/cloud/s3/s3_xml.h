// The XML documents of the S3 requests the store sends and of the answers it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry::s3 {

struct ServiceError {
  std::string code;
  std::string message;
  std::string requestId;
};

struct ListPage {
  std::vector<std::string> keys;
  std::vector<int64_t> sizes;  // of each key's object; -1 where the answer gives none
  std::vector<std::string> commonPrefixes;
  bool isTruncated = false;
  std::string nextContinuationToken;
};

struct MultipartUpload {
  std::string key;
  std::string uploadId;
  std::string initiated;  // as the service wrote it
};

struct MultipartUploadsPage {
  std::vector<MultipartUpload> uploads;
  bool isTruncated = false;
  std::string nextKeyMarker;
  std::string nextUploadIdMarker;
  std::string serviceDate;  // the Date of the answer, the service's own clock
  // The store answered 501 NotImplemented: it has no listing, and so no uploads to find.
  bool notImplemented = false;
};

struct PartsPage {
  std::vector<std::string> lastModified;  // of each part, as the service wrote it
  bool isTruncated = false;
  std::string nextPartNumberMarker;
};

struct CompletedPart {
  int64_t partNumber = 0;
  std::string etag;
};

// An <Error> document; nothing when the body is not one.
bool ParseServiceError(const std::string& body, ServiceError* error);

Result<ListPage> ParseListObjectsV2(const std::string& body);
// UploadId of an InitiateMultipartUploadResult.
Result<std::string> ParseUploadId(const std::string& body);
// ETag of a CopyObjectResult or CopyPartResult.
Result<std::string> ParseCopyETag(const std::string& body);
// The keys a DeleteResult reports as not deleted, with their codes.
Result<std::vector<std::pair<std::string, ServiceError>>> ParseDeleteErrors(const std::string& body);

Result<MultipartUploadsPage> ParseListMultipartUploads(const std::string& body);
Result<PartsPage> ParseListParts(const std::string& body);

std::string DeleteObjectsBody(const std::vector<std::string>& keys);
std::string CompleteMultipartUploadBody(const std::vector<CompletedPart>& parts);

}  // namespace vantry::s3
