/*
 * Turns each S3 operation into a signed HTTP request, sends it with retries and reads the answer
 * into a result. The public methods describe their operation in a Request and hand it to send,
 * which builds the URL, signs each attempt, waits between attempts and sorts answers into
 * successes and failures. What comes back is then parsed by the method, which puts operation and
 * object in front of a parse error. Threads can share a client because the configuration is not
 * changed after construction and the random engine sits behind a mutex.
 */
#include "cloud/s3/s3_client.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/base64.h"
#include "base/md5.h"
#include "base/percent_encoding.h"
#include "base/strings.h"
#include "cloud/s3/ca_bundle.h"
#include "cloud/s3/sigv4.h"

namespace vantry::s3 {

namespace {

// Bucket names that can be a host name label under TLS wildcard certificates.
bool virtualHostable(const std::string& bucket) {
  // 63 characters is the limit of a DNS label. Dots are refused below because a wildcard
  // certificate covers a single label: "my.bucket" in front of the host would fail the certificate
  // check, so send puts such a bucket in the path.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return bucket.front() != '-' && bucket.back() != '-';
}

// The region becomes part of the default host name and of the signature, so nothing that could end
// or extend a host name, such as a dot or a slash, gets through.
bool validRegion(const std::string& region) {
  if (region.empty()) return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string md5Base64(std::string_view data) {
  // Content-MD5 carries the base64 of the raw digest bytes, not of their hexadecimal text.
  const Md5Digest digest = Md5Of(data);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string describe(const std::string& operation, const std::string& bucket, const std::string& key) {
  // Requests on a bucket as a whole have an empty key, and their error texts then name the bucket
  // alone.
  return operation + " " + Quote(key.empty() ? bucket : bucket + "/" + key);
}

HttpHeaders metadataHeaders(const Metadata& metadata) {
  HttpHeaders h;
  // Lower case here matches what metadataOf returns, so a key such as "Owner" is read back as
  // "owner". Keys should differ by more than case, or two headers of one name go out.
  for (const auto& [k, v] : metadata) h.emplace_back("x-amz-meta-" + ToLower(k), v);
  return h;
}

}  // namespace

Result<ClientConfig> LoadClientConfig(const std::string& region, std::shared_ptr<CredentialsProvider> credentials,
                                      const EnvLookup& env) {
  // Checked even when the environment overrides the endpoint, because the region is still part of
  // every signature.
  if (!validRegion(region)) return Status::Error("invalid region " + Quote(region));
  ClientConfig config;
  config.region = region;
  config.credentials = std::move(credentials);
  auto bundle = LoadCaBundle(env);
  if (!bundle.ok()) return bundle.status();
  config.caBundlePem = std::move(bundle).value();
  std::string endpoint = env("AWS_ENDPOINT_URL_S3");
  if (endpoint.empty()) endpoint = env("AWS_ENDPOINT_URL");
  if (endpoint.empty()) {
    config.endpoint = "https://s3." + region + ".amazonaws.com" + (StartsWith(region, "cn-") ? ".cn" : "");
    return config;
  }
  while (EndsWith(endpoint, "/")) endpoint.pop_back();
  if (Status st = ValidateUrl(endpoint); !st.ok()) return Status::Error("endpoint: " + st.message());
  size_t scheme = endpoint.find("://");
  // The search starts behind "://", whose own slashes would match otherwise. A path cannot be
  // allowed because send takes everything after the scheme as the authority and puts it into the
  // Host header.
  if (endpoint.find_first_of("/?#", scheme + 3) != std::string::npos)
    return Status::Error("endpoint " + Quote(endpoint) + " must not have a path");
  config.endpoint = endpoint;
  config.pathStyle = true;
  return config;
}

// The last initializer reads the member config_, not the parameter, which has been moved from.
// This relies on config_ being declared before plainToRemote_ in the class.
Client::Client(ClientConfig config)
    : config_(std::move(config)), rng_(std::random_device{}()), plainToRemote_(!HttpsOrLoopback(config_.endpoint)) {}

std::chrono::milliseconds Client::backoff(int attemptsMade) {
  // The engine changes with each draw and is not thread-safe. The lock covers the draw alone; send
  // sleeps after it is released, so one waiting thread does not hold up the others.
  std::lock_guard<std::mutex> lock(rngMutex_);
  return BackoffDelay(config_.retry, attemptsMade, rng_);
}

// The x-amz-meta-* entries of an answer, names in lower case without the prefix.
Metadata metadataOf(const HttpHeaders& headers) {
  Metadata metadata;
  for (const auto& [name, value] : headers) {
    std::string lower = ToLower(name);
    // 11 is the length of "x-amz-meta-": "X-Amz-Meta-Owner" is stored as "owner". When a name
    // comes twice, emplace keeps the first value.
    if (StartsWith(lower, "x-amz-meta-")) metadata.emplace(lower.substr(11), value);
  }
  return metadata;
}

// Returns a response only when its status is 2xx or listed in request.answers, so a method that
// lists statuses must look at statusCode before it uses the body. Everything else ends as an error
// that begins with the operation and the object. The request is held by reference and its body is
// a view, so both must outlive the call. The calling thread blocks through all attempts and waits.
Result<HttpResponse> Client::send(const Request& request) {
  const std::string what = describe(request.operation, request.bucket, request.key);
  size_t schemeEnd = config_.endpoint.find("://");
  std::string scheme = config_.endpoint.substr(0, schemeEnd);
  std::string authority = config_.endpoint.substr(schemeEnd + 3);
  // Slashes stay as they are because they separate the parts of the path: "a b/c" becomes
  // "a%20b/c".
  std::string encodedKey = PercentEncode(request.key, {.alsoKeep = "/"});
  std::string host, path;
  // For bucket "logs" and key "a", path style gives host/logs/a and the other branch logs.host/a.
  // With an empty key the paths are "/logs" and "/". Host and path both go into the signature, so
  // they must be the ones the URL is built from.
  if (config_.pathStyle || !virtualHostable(request.bucket)) {
    host = authority;
    path = "/" + PercentEncode(request.bucket) + (request.key.empty() ? "" : "/" + encodedKey);
  } else {
    host = request.bucket + "." + authority;
    path = "/" + encodedKey;
  }
  // The URL carries the query in canonical form, so the parameters arrive encoded as they are for
  // the signature.
  std::string query = CanonicalQuery(request.query);
  std::string url = scheme + "://" + host + path + (query.empty() ? "" : "?" + query);
  // Computed once, since the body is the same on each attempt.
  std::string payloadHash = Sha256Hex(request.body);

  HttpOptions options;
  options.verifyPeer = config_.verifyPeer;
  options.caBundlePem = config_.caBundlePem;
  // The signature covers the Host header and would not hold at another host. A 3xx answer
  // therefore comes back here and counts as a failure unless the request lists it.
  options.followRedirects = false;
  options.connectTimeoutSeconds = config_.connectTimeoutSeconds;
  options.lowSpeedSeconds = config_.lowSpeedSeconds;
  // The service keeps these answers open with white space while it works (a copy of gigabytes
  // takes minutes): only a transfer that stops altogether counts as stalled.
  if (request.errorMayComeWith200) options.lowSpeedBytesPerSecond = 1;
  options.connections = &connections_;
  if (request.writer) {
    options.bodyWriter = request.writer;
    options.bodyStarts = [&request](const HttpHeaders&) {
      if (request.restart) request.restart();
    };
  }

  Status last;
  // At least one attempt is sent even with maxAttempts at 0 or below; otherwise the loop would not
  // run and last would be returned without a result in it.
  int attempts = std::max(1, config_.retry.maxAttempts);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Asked again on each attempt, because the waits can outlast temporary credentials. A failure
    // to get them ends the call at once, without a retry.
    auto creds = config_.credentials->Get();
    if (!creds.ok()) return Status::Error(what + ": " + creds.message());
    // A signature proves nothing to an eavesdropper, but a session token is a bearer secret.
    if (!creds->sessionToken.empty() && plainToRemote_)
      return Status::Error(what + ": refusing to send the session token of temporary credentials in the clear to " +
                           config_.endpoint + ": use https, or a loopback address");

    HttpRequest http;
    http.method = request.method;
    http.url = url;
    // The order matters: the date must stay second, since the signing below reads it back as
    // headers[1]. It is taken anew on each attempt because S3 refuses a signature whose time is
    // too far from its own clock.
    http.headers = {{"Host", host}, {"x-amz-date", AmzDateNow()}, {"x-amz-content-sha256", payloadHash}};
    if (!creds->sessionToken.empty()) http.headers.emplace_back("x-amz-security-token", creds->sessionToken);
    if (!request.contentType.empty()) http.headers.emplace_back("Content-Type", request.contentType);
    for (const auto& h : request.headers) http.headers.push_back(h);
    // Headers added before this point are handed to the signing. Authorization is appended
    // afterwards, as it holds the signature itself.
    SigningInput in{request.method, path, request.query, http.headers, payloadHash};
    Signature sig = Sign(in, {creds->accessKeyId, creds->secretKey, config_.region, "s3", http.headers[1].second});
    http.headers.emplace_back("Authorization", sig.authorization);
    // The body is sent again from its start on every attempt.
    size_t offset = 0;
    std::string_view body = request.body;
    http.bodySize = int64_t(body.size());
    http.bodyReader = [&offset, body](char* buffer, size_t size) -> int64_t {
      // Hands out the body piece by piece: 10 bytes read through a buffer of 4 give 4, 4, 2 and
      // then 0 at the end. The offset belongs to this pass of the loop, which is what rewinds the
      // body for the next attempt.
      size_t n = std::min(size, body.size() - offset);
      std::memcpy(buffer, body.data() + offset, n);
      offset += n;
      return int64_t(n);
    };

    SendFailure failure = SendFailure::None;
    auto resp = SendHttp(http, options, &failure);
    bool retryable = false;
    if (!resp.ok()) {
      last = Status::Error(what + ": " + resp.message());
      // A certificate that is not trusted stays so, and a writer that refused the body refuses it
      // again: asking again only delays the failure.
      retryable = failure != SendFailure::UntrustedCertificate && failure != SendFailure::WriterAborted;
      // The lower limit stays for the rest of the call, even if a later attempt fails in another
      // way. The minimum keeps a smaller configured maxAttempts in force.
      if (failure == SendFailure::ConnectionRefused) attempts = std::min(attempts, kRefusedConnectionAttempts);
    } else {
      ServiceError serviceError;
      bool success = resp->statusCode >= 200 && resp->statusCode < 300;
      bool errorBody = ParseServiceError(resp->body, &serviceError);
      // A 200 whose body holds an error falls through to the failure handling for operations that
      // may fail late. For the others a 2xx status is enough.
      if (success && !(request.errorMayComeWith200 && errorBody)) return resp;
      // Tested before the retry rules, so a listed status is returned at its first appearance even
      // if it would otherwise be tried again.
      if (std::find(request.answers.begin(), request.answers.end(), resp->statusCode) != request.answers.end())
        return resp;
      std::string text = what + ": " + resp->status;
      if (errorBody && !serviceError.code.empty())
        text += ": " + serviceError.code + (serviceError.message.empty() ? "" : ": " + serviceError.message);
      // A 404 gets its own kind, so callers can tell a missing object or upload from other
      // failures.
      last = Status::Error(text, resp->statusCode == 404 ? StatusKind::NotFound : StatusKind::Error);
      // Either sign is enough: a 400 with the code RequestTimeout is tried again, and so is a 503
      // without a readable body. A late failure under status 200 is judged by its code alone.
      retryable = (!success && IsRetryableStatus(resp->statusCode)) || IsRetryableErrorCode(serviceError.code);
    }
    // Leaves before the wait, so the final failure is reported without a useless sleep.
    if (!retryable || attempt >= attempts) break;
    // The attempt number equals the attempts already sent: with the default policy the first wait
    // is under 2 seconds and the waits from the fifth on are under 20.
    auto wait = backoff(attempt);
    if (config_.announceRetry)
      config_.announceRetry(Format("[s3] %s; trying again in %.1f seconds (attempt %d of %d)\n", last.message().c_str(),
                                   double(wait.count()) / 1000.0, attempt + 1, attempts));
    std::this_thread::sleep_for(wait);
  }
  return last;
}

Result<ListPage> Client::ListObjectsV2(const ListRequest& req) {
  // The prefix is sent even when empty; the parameters below only when set. The caller walks
  // through a long listing by passing the token of one page into the request for the next.
  Request request{
      "ListObjectsV2", "GET", req.bucket, "", {{"list-type", "2"}, {"prefix", req.prefix}}, {}, {}, "", false};
  if (!req.delimiter.empty()) request.query.emplace_back("delimiter", req.delimiter);
  if (!req.continuationToken.empty()) request.query.emplace_back("continuation-token", req.continuationToken);
  if (req.maxKeys > 0) request.query.emplace_back("max-keys", std::to_string(req.maxKeys));
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  auto page = ParseListObjectsV2(resp->body);
  if (!page.ok()) return Status::Error(describe(request.operation, req.bucket, "") + ": " + page.message());
  return page;
}

Result<std::vector<std::pair<std::string, ServiceError>>> Client::DeleteObjects(const std::string& bucket,
                                                                                const std::vector<std::string>& keys) {
  // Request keeps only a view of the body, so this string must live until send returns. The digest
  // in the header is taken from the same bytes.
  std::string body = DeleteObjectsBody(keys);
  Request request{"DeleteObjects",   "POST", bucket, "", {{"delete", ""}}, {{"Content-MD5", md5Base64(body)}}, body,
                  "application/xml", true};
  auto resp = send(request);
  // Success here means that the request was carried out, not that every key is gone: keys that
  // could not be deleted come in the list parsed below.
  if (!resp.ok()) return resp.status();
  auto errors = ParseDeleteErrors(resp->body);
  if (!errors.ok()) return Status::Error(describe(request.operation, bucket, "") + ": " + errors.message());
  return errors;
}

Result<HeadObjectResult> Client::HeadObject(const std::string& bucket, const std::string& key) {
  auto resp = send({"HeadObject", "HEAD", bucket, key, {}, {}, {}, "", false});
  if (!resp.ok()) return resp.status();
  HeadObjectResult head;
  // An answer to HEAD has no body, so everything is read from headers. A missing length yields 0.
  head.contentLength = std::atoll(HeaderValue(resp->headers, "Content-Length").c_str());
  head.etag = HeaderValue(resp->headers, "ETag");
  head.metadata = metadataOf(resp->headers);
  return head;
}

Status Client::CopyObject(const std::string& bucket, const std::string& key, const std::string& sourceBucket,
                          const std::string& sourceKey) {
  // The source travels in a header but is percent-encoded like a path, with its slashes kept. The
  // final true makes send look for an error inside a 200 answer.
  Request request{
      "CopyObject", "PUT", bucket,
      key,          {},    {{"x-amz-copy-source", PercentEncode(sourceBucket + "/" + sourceKey, {.alsoKeep = "/"})}},
      {},           "",    true};
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  // The entity tag itself is not needed; parsing it confirms that the body really reports a
  // finished copy.
  auto etag = ParseCopyETag(resp->body);
  if (!etag.ok()) return Status::Error(describe(request.operation, bucket, key) + ": " + etag.message());
  return Status::Ok();
}

Status Client::ReplaceObjectMetadata(const std::string& bucket, const std::string& key, const Metadata& metadata) {
  Request request{"CopyObject", "PUT", bucket, key, {}, metadataHeaders(metadata), {}, "", true};
  request.headers.emplace_back("x-amz-copy-source", PercentEncode(bucket + "/" + key, {.alsoKeep = "/"}));
  // Without this directive S3 would take the metadata from the source and ignore the headers
  // given, and it refuses a copy of an object onto itself that changes nothing.
  request.headers.emplace_back("x-amz-metadata-directive", "REPLACE");
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  auto etag = ParseCopyETag(resp->body);
  if (!etag.ok()) return Status::Error(describe(request.operation, bucket, key) + ": " + etag.message());
  return Status::Ok();
}

Status Client::DeleteObject(const std::string& bucket, const std::string& key) {
  return send({"DeleteObject", "DELETE", bucket, key, {}, {}, {}, "", false}).status();
}

Status Client::PutObject(const std::string& bucket, const std::string& key, std::string_view body,
                         const std::string& contentMd5, const Metadata& metadata) {
  Request r{"PutObject", "PUT", bucket, key, {}, metadataHeaders(metadata), body, "application/octet-stream", false};
  // The digest is sent as given: the caller must pass the base64 form of the MD5 of exactly this
  // body, or S3 refuses the upload.
  r.headers.emplace_back("Content-MD5", contentMd5);
  return send(r).status();
}

Result<std::string> Client::CreateMultipartUpload(const std::string& bucket, const std::string& key,
                                                  const Metadata& metadata) {
  // Metadata and content type are fixed here, at the start of the upload, since
  // CompleteMultipartUpload sends neither. The id returned is what the later part, complete and
  // abort calls need.
  Request request{"CreateMultipartUpload",    "POST", bucket, key, {{"uploads", ""}}, metadataHeaders(metadata), {},
                  "application/octet-stream", false};
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  auto id = ParseUploadId(resp->body);
  if (!id.ok()) return Status::Error(describe(request.operation, bucket, key) + ": " + id.message());
  return id;
}

Result<std::string> Client::UploadPart(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                       int64_t partNumber, std::string_view body, const std::string& contentMd5) {
  Request request{"UploadPart",
                  "PUT",
                  bucket,
                  key,
                  {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}},
                  {{"Content-MD5", contentMd5}},
                  body,
                  "",
                  false};
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  std::string etag = HeaderValue(resp->headers, "ETag");
  // The tag is needed to complete the upload, so a part without one counts as failed even though
  // the service accepted it.
  if (etag.empty()) return Status::Error(describe(request.operation, bucket, key) + ": the answer has no ETag");
  return etag;
}

Result<std::string> Client::UploadPartCopy(const std::string& bucket, const std::string& key,
                                           const std::string& uploadId, int64_t partNumber,
                                           const std::string& sourceBucket, const std::string& sourceKey, int64_t first,
                                           int64_t last) {
  // Both ends of the range count: the first 8 MiB are bytes 0 to 8388607. Unlike UploadPart, the
  // tag comes from the answer's body, and the copy may fail late under a 200.
  Request request{"UploadPartCopy",
                  "PUT",
                  bucket,
                  key,
                  {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}},
                  {{"x-amz-copy-source", PercentEncode(sourceBucket + "/" + sourceKey, {.alsoKeep = "/"})},
                   {"x-amz-copy-source-range", Format("bytes=%lld-%lld", (long long)first, (long long)last)}},
                  {},
                  "",
                  true};
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  auto etag = ParseCopyETag(resp->body);
  if (!etag.ok()) return Status::Error(describe(request.operation, bucket, key) + ": " + etag.message());
  return etag;
}

Status Client::CompleteMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                       const std::vector<CompletedPart>& parts) {
  // The body must outlive send, which sees it as a view. Joining the parts can fail after the 200
  // has been sent, hence the final true; send then turns such an error into a failed status.
  std::string body = CompleteMultipartUploadBody(parts);
  return send({"CompleteMultipartUpload", "POST", bucket, key, {{"uploadId", uploadId}}, {}, body, "application/xml",
               true})
      .status();
}

Status Client::AbortMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId) {
  // An upload that no longer exists gives a NotFound status, which the caller may treat as already
  // done.
  return send({"AbortMultipartUpload", "DELETE", bucket, key, {{"uploadId", uploadId}}, {}, {}, "", false}).status();
}

Result<MultipartUploadsPage> Client::ListMultipartUploads(const UploadsRequest& req) {
  Request request{
      "ListMultipartUploads", "GET", req.bucket, "", {{"uploads", ""}, {"prefix", req.prefix}}, {}, {}, "", false};
  if (!req.delimiter.empty()) request.query.emplace_back("delimiter", req.delimiter);
  if (!req.keyMarker.empty()) request.query.emplace_back("key-marker", req.keyMarker);
  if (!req.uploadIdMarker.empty()) request.query.emplace_back("upload-id-marker", req.uploadIdMarker);
  // Makes send return a 501 as an answer rather than an error. It must be handled before the
  // parsing below, because its body is not a listing.
  request.answers = {501};
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  if (resp->statusCode == 501) {
    MultipartUploadsPage none;
    none.notImplemented = true;
    return none;
  }
  auto page = ParseListMultipartUploads(resp->body);
  if (!page.ok()) return Status::Error(describe(request.operation, req.bucket, "") + ": " + page.message());
  // Kept so that the caller can compare the uploads' times with the service's clock rather than
  // the local one.
  page->serviceDate = HeaderValue(resp->headers, "Date");
  return page;
}

Result<PartsPage> Client::ListParts(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                    const std::string& partNumberMarker) {
  Request request{"ListParts", "GET", bucket, key, {{"uploadId", uploadId}}, {}, {}, "", false};
  // Left out for the first page; later pages pass the marker of the page before.
  if (!partNumberMarker.empty()) request.query.emplace_back("part-number-marker", partNumberMarker);
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  auto page = ParseListParts(resp->body);
  if (!page.ok()) return Status::Error(describe(request.operation, bucket, key) + ": " + page.message());
  return page;
}

Result<Client::ObjectRead> Client::GetSmallObject(const std::string& bucket, const std::string& key) {
  Request request{"GetObject", "GET", bucket, key, {}, {}, {}, "", false};
  // Any 404 counts as absence, whatever its error code. The result is then a success with found
  // false and serviceDate still filled in, which is why the date is read before the status is
  // tested.
  request.answers = {404};
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  ObjectRead read;
  read.serviceDate = HeaderValue(resp->headers, "Date");
  if (resp->statusCode == 404) return read;
  read.found = true;
  read.body = std::move(resp->body);
  read.lastModified = HeaderValue(resp->headers, "Last-Modified");
  return read;
}

Result<Client::PutOutcome> Client::PutSmallObject(const std::string& bucket, const std::string& key,
                                                  std::string_view body, bool ifAbsent) {
  Request request{
      "PutObject", "PUT", bucket, key, {}, {{"Content-MD5", md5Base64(body)}}, body, "application/octet-stream", false};
  // A refusal for lack of rights is an outcome here, not an error. 409 and 412 are added only with
  // the condition, so without it they remain failures of send.
  request.answers = {403};
  if (ifAbsent) {
    request.headers.emplace_back("If-None-Match", "*");
    request.answers = {403, 409, 412};
  }
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  if (resp->statusCode >= 200 && resp->statusCode < 300) return PutOutcome::Written;
  // Besides 2xx, send returns only the listed statuses, so what is left after 403 is 409 or 412,
  // and those can occur only with ifAbsent.
  return resp->statusCode == 403 ? PutOutcome::Denied : PutOutcome::Exists;
}

Result<std::string> Client::GetObjectRange(const std::string& bucket, const std::string& key, int64_t first,
                                           int64_t last) {
  // Both ends are included: first 0 and last 99 ask for 100 bytes.
  Request request{"GetObject", "GET", bucket,
                  key,         {},    {{"Range", Format("bytes=%lld-%lld", (long long)first, (long long)last)}},
                  {},          "",    false};
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  // The explicit move is needed because body is a member of resp, which a plain return would copy.
  return std::move(resp->body);
}

Status Client::GetObjectRangeTo(const std::string& bucket, const std::string& key, int64_t first, int64_t last,
                                const std::function<bool(const char*, size_t)>& write,
                                const std::function<void()>& restart, Metadata* metadata) {
  Request request{"GetObject", "GET", bucket,
                  key,         {},    {{"Range", Format("bytes=%lld-%lld", (long long)first, (long long)last)}},
                  {},          "",    false};
  // When write returns false the transfer ends and send does not try again. After a broken
  // transfer it does, so restart must discard what an earlier attempt wrote, or the output would
  // hold the same bytes twice.
  request.writer = write;
  request.restart = restart;
  auto resp = send(request);
  if (!resp.ok()) return resp.status();
  // Filled in only on success, from the headers of the attempt that completed; after a failure the
  // caller's map is unchanged.
  if (metadata) *metadata = metadataOf(resp->headers);
  return Status::Ok();
}

}  // namespace vantry::s3
