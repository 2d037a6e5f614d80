/*
 * Turns each blob or container operation into one or more REST requests and their answers into
 * results. An operation fills a Call with its verb, names, query and headers, send() builds the
 * URL, stamps and authorizes the request and passes it to SendHttp, and the operation then reads
 * status code, headers or XML. The Create functions settle the endpoint and how the client
 * authorizes itself: by an account key or bearer token in a header, or by a shared access
 * signature in the URL. An answer outside 2xx becomes a plain outcome where the operation expects
 * it, judged by status and mostly the service's error code too, and otherwise an error from
 * ServiceError.
 */
#include "cloud/azure/blob_client.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/percent_encoding.h"
#include "base/strings.h"
#include "base/time.h"
#include "platform/environment.h"

namespace vantry::azure {

namespace {

// A same-account copy normally finishes at once; a pending one is polled at growing intervals.
constexpr auto kFirstCopyPoll = std::chrono::milliseconds(50);
// The pause doubles from the first value up to this one: 50, 100, 200, 400, 800, 1600, then 2000
// ms, since 3200 is over the limit.
constexpr auto kLastCopyPoll = std::chrono::milliseconds(2000);
// Looked at between polls, so a copy can overrun it by one pause and one request.
constexpr auto kCopyTimeLimit = std::chrono::hours(1);

}  // namespace

std::string HttpDateNow() { return FormatHttpDate(UnixNow()); }

namespace {

// The names as they are, for error texts; pathOf builds the percent-encoded form that goes into a
// request.
std::string targetOf(const std::string& container, const std::string& blob) {
  return blob.empty() ? container : container + "/" + blob;
}

// A redirect counts as a failure here: 3xx is outside the range.
bool succeeded(const HttpResponse& r) { return r.statusCode >= 200 && r.statusCode < 300; }

// The x-ms-meta-* headers, names lower-cased without the prefix.
BlobMetadata metadataOf(const HttpResponse& response) {
  BlobMetadata metadata;
  for (const auto& [name, value] : response.headers) {
    std::string lower = ToLower(name);
    // Header names do not depend on case, so the prefix is compared in lower case. 10 is its
    // length: "X-Ms-Meta-Owner" gives "owner", while the value keeps its case.
    if (StartsWith(lower, "x-ms-meta-")) metadata.emplace_back(lower.substr(10), value);
  }
  return metadata;
}

// The first line of the service's message, without the request id and time it appends.
std::string errorMessage(const HttpResponse& response) {
  pugi::xml_document doc;
  // An answer without a body, as to a HEAD request, does not parse; the empty message is then left
  // out by ServiceError.
  if (!doc.load_buffer(response.body.data(), response.body.size())) return "";
  std::string message = doc.child("Error").child_value("Message");
  // A message of one line has no '\n': find gives npos, and substr takes it whole.
  return TrimSpace(message.substr(0, message.find('\n')));
}

}  // namespace

// The header comes first because the answer to a HEAD request has no body to read the code from;
// the XML body is the fallback. Empty when neither holds a code, so callers that compare it with
// an expected code then fall through to ServiceError.
std::string ErrorCode(const HttpResponse& response) {
  std::string code = HeaderValue(response.headers, "x-ms-error-code");
  if (!code.empty()) return code;
  pugi::xml_document doc;
  if (!doc.load_buffer(response.body.data(), response.body.size())) return "";
  return TrimSpace(doc.child("Error").child_value("Code"));
}

// Builds the text from the parts that are there: operation, target, status, then the code in
// brackets and the message. The kind lets a caller tell a refusal (401, 403) and a missing object
// (404) from other failures without reading the text. The views may lack a terminating null, hence
// the explicit lengths in the format.
Status ServiceError(std::string_view operation, std::string_view target, const HttpResponse& response) {
  std::string text = Format("%.*s %.*s failed. HTTP Status: %s", int(operation.size()), operation.data(),
                            int(target.size()), target.data(), response.status.c_str());
  std::string code = ErrorCode(response);
  if (!code.empty()) text += " (" + code + ")";
  // The service's message usually repeats the reason phrase; it is added only when it says more.
  std::string message = errorMessage(response);
  if (!message.empty() && !EndsWith(response.status, message)) text += ": " + message;
  const bool refused = response.statusCode == 401 || response.statusCode == 403;
  return Status::Error(text, refused                         ? StatusKind::AccessRefused
                             : response.statusCode == 404 ? StatusKind::NotFound
                                                          : StatusKind::Error);
}

// A variable that is set and not empty replaces the whole URL, so the account name then plays no
// part in it. One set to an empty string counts as unset.
std::string BlobEndpoint(const std::string& account) {
  auto override = platform::GetEnv(kEndpointVariable);
  if (override && !override->empty()) return *override;
  return "https://" + account + ".blob.core.windows.net";
}

// The key is checked before the endpoint, so a malformed key is reported first. The endpoint is
// the caller's, else the environment's, else the account's own host; the last two are
// BlobEndpoint's choice.
Result<BlobClient> BlobClient::Create(const std::string& account, const std::string& keyBase64,
                                      BlobClientOptions options) {
  Result<SharedKey> key = SharedKey::Create(account, keyBase64);
  if (!key.ok()) return key.status();
  if (options.endpoint.empty()) options.endpoint = BlobEndpoint(account);
  Result<BlobClient> client = atEndpoint(options.endpoint, options);
  if (!client.ok()) return client.status();
  client->key_ = std::move(key).value();
  return client;
}

// Takes the endpoint from the options, else from the credentials, else from BlobEndpoint. Shared
// key credentials go on to the other overload with the endpoint filled in so far, and that one
// finishes the same order.
Result<BlobClient> BlobClient::Create(const AzureCredentials& credentials, BlobClientOptions options) {
  if (options.endpoint.empty()) options.endpoint = credentials.endpoint;
  if (credentials.kind == AzureCredentials::Kind::SharedKey)
    return Create(credentials.account, credentials.key, options);
  // The account name becomes part of the host name here, so it is checked first. With an endpoint
  // given it is not needed and may be empty, as with a connection string that names only the
  // endpoint.
  if (options.endpoint.empty()) {
    if (Status st = ValidateAccountName(credentials.account); !st.ok()) return st;
    options.endpoint = BlobEndpoint(credentials.account);
  }
  Result<BlobClient> client = atEndpoint(options.endpoint, options);
  if (!client.ok()) return client.status();
  const bool sas = credentials.kind == AzureCredentials::Kind::Sas;
  // A signature or a bearer token travels in the request itself and would work for whoever reads
  // it on the way. A shared key only signs the request and is not sent, so the other overload has
  // no such check.
  if (!HttpsOrLoopback(client->endpoint_))
    return Status::Error("the blob service endpoint " + Quote(client->endpoint_) + " must use https to be sent " +
                         (sas ? "a shared access signature" : "a bearer token") + ", unless it is on this machine");
  // These two checks keep out a client with nothing to authorize with: authorize() adds no header
  // when there is neither key nor token, and the requests would go out anonymous.
  if (sas && !credentials.sas) return Status::Error("no shared access signature to authorize the requests with");
  if (!sas && !credentials.token) return Status::Error("no token credential to authorize the requests with");
  // Both are copied whatever the kind, so the credentials should hold only the one that fits
  // theirs. A signature left beside a token would be added to every URL as well, since urlOf looks
  // at sas_ alone.
  client->sas_ = credentials.sas;
  client->token_ = credentials.token;
  return client;
}

// Splits off the base path that some endpoints have before the container. An endpoint ending in
// "/acct/" loses its last slash and gives the base path "/acct"; one with only a host gives an
// empty one. Without the trimming, pathOf would put two slashes before the container. The base
// path has to stay the exact tail of the endpoint, because urlOf cuts it off by length.
Result<BlobClient> BlobClient::atEndpoint(std::string endpoint, BlobClientOptions options) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  if (Status st = ValidateUrl(endpoint); !st.ok())
    return Status::Error(Format("invalid blob service endpoint: %s", st.message().c_str()));
  size_t scheme = endpoint.find("://");
  // The path and query are appended to this text, so a query or fragment already in it would
  // swallow them. The test for the scheme also guards the search below, which starts from its
  // position.
  if (endpoint.find_first_of("?#") != std::string::npos || scheme == std::string::npos)
    return Status::Error("invalid blob service endpoint " + Quote(endpoint) + ": it must be a URL without query");
  // Starts behind "://", whose slashes would otherwise be taken for the start of the path.
  size_t slash = endpoint.find('/', scheme + 3);
  std::string basePath = slash == std::string::npos ? "" : endpoint.substr(slash);
  return BlobClient(endpoint, basePath, options);
}

// The one place where names are encoded. send() uses the result for both the URL and the
// signature, which have to agree on the path.
std::string BlobClient::pathOf(const std::string& container, const std::string& blob) const {
  std::string path = basePath_ + "/" + PercentEncode(container);
  if (!blob.empty()) path += "/" + PercentEncode(blob);
  return path;
}

// The path from pathOf already begins with the base path, so that is first cut from the endpoint:
// with 30 characters of which 5 are base path, 25 are kept and the path brings the 5 back. Query
// values are encoded, names are not, so names must need no encoding. The signature comes last and
// is added as it is.
std::string BlobClient::urlOf(const std::string& path, const QueryParams& query) const {
  std::string url = endpoint_.substr(0, endpoint_.size() - basePath_.size()) + path;
  for (size_t i = 0; i < query.size(); ++i)
    url += (i == 0 ? "?" : "&") + query[i].first + "=" + PercentEncode(query[i].second);
  if (sas_) url += (query.empty() ? "?" : "&") + sas_->Query();
  return url;
}

// Has to run after the other headers are in place, because the shared key signs the method,
// headers, path and query it is handed. With a shared access signature it adds nothing: urlOf has
// put that into the URL.
Status BlobClient::authorize(HttpRequest& request, const std::string& path, const QueryParams& query) const {
  if (key_) {
    request.headers.emplace_back("Authorization", key_->Authorization(request.method, request.headers, path, query));
  } else if (token_) {
    // Asked for on each request and not kept by the client, so reuse and renewal are the
    // credential's affair. A failure ends send() before the request goes out.
    Result<std::string> token = token_->Token();
    if (!token.ok()) return token.status();
    request.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  return Status::Ok();
}

// The path all operations take to the service. The call comes by value because its headers and
// callbacks are moved out of it, but its body is only pointed to and must outlive this function.
// The failure argument goes to SendHttp alone, so an error from authorize() leaves it as the
// caller set it.
Result<HttpResponse> BlobClient::send(Call call, SendFailure* failure) const {
  std::string path = pathOf(call.container, call.blob);
  HttpRequest request;
  request.method = call.method;
  request.url = urlOf(path, call.query);

  // The operation's own headers, the date, the version and the length all go in before
  // authorize(), so that a shared key signature covers them. One added afterwards would not match
  // what was signed.
  request.headers = std::move(call.headers);
  request.headers.emplace_back("x-ms-date", HttpDateNow());
  request.headers.emplace_back("x-ms-version", kServiceVersion);
  bool upload = call.method == "PUT";
  // Put in for the signature and taken out again below. A PUT without a body, such as one that
  // sets metadata, gets 0.
  if (upload) request.headers.emplace_back("Content-Length", std::to_string(call.bodySize));
  if (Status st = authorize(request, path, call.query); !st.ok()) return st;
  // SendHttp sets the length itself from the body.
  std::erase_if(request.headers, [](const auto& h) { return h.first == "Content-Length"; });

  // The reader hands the body out in pieces and remembers its place here: 10 bytes asked for by 4
  // give 4, 4, 2 and then 0. It refers to this function's locals, which is fine because SendHttp
  // is called before they go.
  size_t offset = 0;
  if (call.bodySize > 0) {
    request.bodySize = int64_t(call.bodySize);
    request.bodyReader = [&](char* buffer, size_t size) -> int64_t {
      size_t n = std::min(size, call.bodySize - offset);
      std::memcpy(buffer, call.body + offset, n);
      offset += n;
      return int64_t(n);
    };
  }

  HttpOptions options;
  options.connectTimeoutSeconds = kConnectTimeoutSeconds;
  options.lowSpeedSeconds = kLowSpeedSeconds;
  options.connections = &connections_;
  // Answers read into memory are listings and error texts; a page of 5000 blobs is a few MiB.
  options.maxBodyBytes = size_t(16) << 20;
  // Set only by the calls that stream a blob; the others leave it empty and use the body in the
  // response.
  options.bodyWriter = std::move(call.writer);
  options.bodyStarts = std::move(call.bodyStarts);
  Result<HttpResponse> response = SendHttp(request, options, failure);
  // A failure to send quotes the URL, which carries the signature.
  if (!response.ok() && sas_) return Status::Error(sas_->Redact(response.message()), response.status().kind());
  return response;
}

// True when this call made the container, false when it was there already. The code is compared
// along with the status because a 409 can also mean something else, such as a container still
// being deleted, and that is an error.
Result<bool> BlobClient::CreateContainer(const std::string& container) {
  Result<HttpResponse> response = send(Call("PUT", container, "", {{"restype", "container"}}));
  if (!response.ok()) return response.status();
  if (succeeded(*response)) return true;
  if (response->statusCode == 409 && ErrorCode(*response) == "ContainerAlreadyExists") return false;
  return ServiceError("Create Container", container, *response);
}

// Only a 404 with the code ContainerNotFound means no. Any other 404, for instance from a server
// that is not a blob service, is reported as an error and not taken for a missing container.
Result<bool> BlobClient::ContainerExists(const std::string& container) {
  Result<HttpResponse> response = send(Call("GET", container, "", {{"restype", "container"}}));
  if (!response.ok()) return response.status();
  if (succeeded(*response)) return true;
  if (response->statusCode == 404 && ErrorCode(*response) == "ContainerNotFound") return false;
  return ServiceError("Get Container Properties", container, *response);
}

// The caller proposes the lease id, so it can renew and release the lease without reading an id
// from the answer. A container leased by another or not there at all is an outcome to act on; the
// duration goes to the service as given.
Result<LeaseOutcome> BlobClient::AcquireContainerLease(const std::string& container, const std::string& leaseId,
                                                      int durationSeconds) {
  Result<HttpResponse> response = send(Call("PUT", container, "", {{"comp", "lease"}, {"restype", "container"}},
                                            {{"x-ms-lease-action", "acquire"},
                                             {"x-ms-lease-duration", std::to_string(durationSeconds)},
                                             {"x-ms-proposed-lease-id", leaseId}}));
  if (!response.ok()) return response.status();
  if (succeeded(*response)) return LeaseOutcome::Acquired;
  if (response->statusCode == 409 && ErrorCode(*response) == "LeaseAlreadyPresent") return LeaseOutcome::Held;
  if (response->statusCode == 404 && ErrorCode(*response) == "ContainerNotFound") return LeaseOutcome::Missing;
  return ServiceError("Lease Container", container, *response);
}

// False means the lease is lost, and the caller must stop acting as its holder. A request that got
// no answer is an error instead: it does not tell whether the lease still stands. Any 409 counts
// as lost whatever its code, but a 404 only when it says that the container is gone.
Result<bool> BlobClient::RenewContainerLease(const std::string& container, const std::string& leaseId) {
  Result<HttpResponse> response = send(Call("PUT", container, "", {{"comp", "lease"}, {"restype", "container"}},
                                            {{"x-ms-lease-action", "renew"}, {"x-ms-lease-id", leaseId}}));
  if (!response.ok()) return response.status();
  if (succeeded(*response)) return true;
  // Another lease took the container after this one ran out, or the container went.
  if (response->statusCode == 409 || (response->statusCode == 404 && ErrorCode(*response) == "ContainerNotFound"))
    return false;
  return ServiceError("Lease Container", container, *response);
}

// Unlike a renewal, this has no outcome for a lease already lost: that comes back as an error,
// which a caller that is only cleaning up may choose to pass over.
Status BlobClient::ReleaseContainerLease(const std::string& container, const std::string& leaseId) {
  Result<HttpResponse> response = send(Call("PUT", container, "", {{"comp", "lease"}, {"restype", "container"}},
                                            {{"x-ms-lease-action", "release"}, {"x-ms-lease-id", leaseId}}));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Lease Container", container, *response);
  return Status::Ok();
}

Result<BlobMetadata> BlobClient::GetContainerMetadata(const std::string& container) {
  Result<HttpResponse> r = send(Call("GET", container, "", {{"comp", "metadata"}, {"restype", "container"}}));
  if (!r.ok()) return r.status();
  if (!succeeded(*r)) return ServiceError("Get Container Metadata", container, *r);
  return metadataOf(*r);
}

// Replaces the whole set: a name left out is removed. To change one entry, read them with
// GetContainerMetadata, change it and write all of them back. The lease id makes the service
// refuse the write once another holder has the lease. Names come without the prefix, which is
// added here.
Status BlobClient::SetContainerMetadata(const std::string& container, const BlobMetadata& metadata,
                                        const std::string& leaseId) {
  Call call("PUT", container, "", {{"comp", "metadata"}, {"restype", "container"}}, {{"x-ms-lease-id", leaseId}});
  for (const auto& [name, value] : metadata) call.headers.emplace_back("x-ms-meta-" + name, value);
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Set Container Metadata", container, *response);
  return Status::Ok();
}

// Reads one page. Start with an empty marker and pass each page's nextMarker to the next call
// until it comes back empty; a page may hold few names or none and still not be the last.
Result<BlobPage> BlobClient::ListBlobs(const std::string& container, const std::string& marker, bool withMetadata) {
  Call call("GET", container, "", {{"restype", "container"}, {"comp", "list"}});
  if (withMetadata) call.query.emplace_back("include", "metadata");
  if (!marker.empty()) call.query.emplace_back("marker", marker);
  if (options_.listPageSize > 0) call.query.emplace_back("maxresults", std::to_string(options_.listPageSize));
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("List Blobs", container, *response);

  pugi::xml_document doc;
  if (!doc.load_buffer(response->body.data(), response->body.size()))
    return Status::Error(Format("List Blobs %s: the answer is not XML", container.c_str()));
  pugi::xml_node results = doc.child("EnumerationResults");
  // Without this check, some other XML document would read as an empty page with no next marker,
  // that is, as an empty container.
  if (!results) return Status::Error(Format("List Blobs %s: the answer has no EnumerationResults", container.c_str()));
  BlobPage page;
  for (pugi::xml_node blob : results.child("Blobs").children("Blob")) {
    // The vectors of a page run in parallel: index i is the same blob in all of them. Each blob
    // therefore adds an entry to each, even when the answer lacks the value; metadata is filled
    // only when asked for.
    page.names.push_back(blob.child_value("Name"));
    page.lastModified.push_back(blob.child("Properties").child_value("Last-Modified"));
    page.etags.push_back(blob.child("Properties").child_value("Etag"));
    std::string length = blob.child("Properties").child_value("Content-Length");
    char* end = nullptr;
    long long n = std::strtoll(length.c_str(), &end, 10);
    // An unusable length becomes -1 and does not fail the page: "12" gives 12, while "12x", "-5"
    // and an empty text give -1. The test for empty is needed because strtoll stops at once on ""
    // and would pass it as 0.
    page.sizes.push_back(!length.empty() && *end == '\0' && n >= 0 ? int64_t(n) : -1);
    if (withMetadata) {
      // Names are lower-cased as in metadataOf, so entries from a listing and from a blob's own
      // headers can be compared. A blob without metadata adds an empty set.
      BlobMetadata entries;
      for (pugi::xml_node entry : blob.child("Metadata").children())
        entries.emplace_back(ToLower(entry.name()), entry.child_value());
      page.metadata.push_back(std::move(entries));
    }
  }
  page.nextMarker = results.child_value("NextMarker");
  // The service's own clock, so that a caller can work out the age of a blob from lastModified
  // without relying on the local one.
  page.serviceDate = HeaderValue(response->headers, "Date");
  return page;
}

// Makes an empty append blob. Without ifAbsent an existing blob of that name is replaced, its
// content lost; with it, the existing blob stays and the result is false. Either of two statuses
// with either of two codes counts as "already there"; without ifAbsent the same answers are
// errors.
Result<bool> BlobClient::PutAppendBlob(const std::string& container, const std::string& blob, bool ifAbsent) {
  Call call("PUT", container, blob, {}, {{"x-ms-blob-type", "AppendBlob"}});
  if (ifAbsent) call.headers.emplace_back("If-None-Match", "*");
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (succeeded(*response)) return true;
  if (ifAbsent && (response->statusCode == 409 || response->statusCode == 412) &&
      (ErrorCode(*response) == "BlobAlreadyExists" || ErrorCode(*response) == "ConditionNotMet"))
    return false;
  return ServiceError("Put Blob", targetOf(container, blob), *response);
}

// The position is the length the blob must have before the append. With 100 bytes there, a block
// of 20 at position 100 makes 120; the same call sent again finds 120 and gives PositionMoved. So
// a caller whose answer got lost can repeat the call without writing the block twice, and then has
// to find out whose bytes moved the position.
Result<AppendOutcome> BlobClient::AppendBlock(const std::string& container, const std::string& blob,
                                              const char* data, size_t size, int64_t position, SendFailure* failure) {
  Call call("PUT", container, blob, {{"comp", "appendblock"}},
            {{"x-ms-blob-condition-appendpos", std::to_string(position)}});
  call.body = data;
  call.bodySize = size;
  Result<HttpResponse> response = send(std::move(call), failure);
  if (!response.ok()) return response.status();
  if (succeeded(*response)) return AppendOutcome::Appended;
  if (response->statusCode == 412 && ErrorCode(*response) == "AppendPositionConditionNotMet")
    return AppendOutcome::PositionMoved;
  return ServiceError("Append Block", targetOf(container, blob), *response);
}

// Replaces the blob's whole set, so an empty one clears it. No condition is sent: of two writers,
// the later one wins.
Status BlobClient::SetBlobMetadata(const std::string& container, const std::string& blob,
                                   const BlobMetadata& metadata) {
  Call call("PUT", container, blob, {{"comp", "metadata"}});
  for (const auto& [name, value] : metadata) call.headers.emplace_back("x-ms-meta-" + name, value);
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Set Blob Metadata", targetOf(container, blob), *response);
  return Status::Ok();
}

Result<BlobMetadata> BlobClient::GetBlobMetadata(const std::string& container, const std::string& blob) {
  // HEAD, since some compatible stores answer a GET of the metadata with the whole blob.
  Result<HttpResponse> response = send(Call("HEAD", container, blob, {{"comp", "metadata"}}));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Get Blob Metadata", targetOf(container, blob), *response);
  return metadataOf(*response);
}

// The copy fields stay empty when the answer has no copy headers; CopyBlob polls through them.
Result<BlobProperties> BlobClient::GetBlobProperties(const std::string& container, const std::string& blob) {
  Result<HttpResponse> response = send(Call("HEAD", container, blob));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Get Blob Properties", targetOf(container, blob), *response);
  BlobProperties properties;
  std::string length = HeaderValue(response->headers, "Content-Length");
  char* end = nullptr;
  properties.contentLength = std::strtoll(length.c_str(), &end, 10);
  // Unlike in a listing, a missing or malformed length fails the call, since the caller asked for
  // this one blob.
  if (length.empty() || *end != '\0' || properties.contentLength < 0)
    return Status::Error(Format("Get Blob Properties %s: no valid Content-Length in the answer",
                                targetOf(container, blob).c_str()));
  properties.copyId = HeaderValue(response->headers, "x-ms-copy-id");
  properties.copyStatus = HeaderValue(response->headers, "x-ms-copy-status");
  properties.copyStatusDescription = HeaderValue(response->headers, "x-ms-copy-status-description");
  return properties;
}

// Copies inside one container, on the service's side, and returns only when the copy has ended.
// The target is a blob name in the same container as the source.
Status BlobClient::CopyBlob(const std::string& container, const std::string& source, const std::string& target) {
  // The source is read with the same authorization: a shared access signature has to come with it.
  std::string sourceUrl = urlOf(pathOf(container, source), {});
  Result<HttpResponse> response = send(Call("PUT", container, target, {}, {{"x-ms-copy-source", sourceUrl}}));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Copy Blob", targetOf(container, source) + " to " + target, *response);

  // Kept so that the polls below can tell this copy from a later one onto the same target.
  std::string copyId = HeaderValue(response->headers, "x-ms-copy-id");
  std::string status = HeaderValue(response->headers, "x-ms-copy-status");
  // The steady clock does not jump when the system time is set, which could otherwise end the wait
  // early or stretch it.
  auto deadline = std::chrono::steady_clock::now() + kCopyTimeLimit;
  auto pause = kFirstCopyPoll;
  while (status == "pending") {
    if (std::chrono::steady_clock::now() > deadline)
      return Status::Error(Format("Copy Blob %s to %s did not finish within an hour",
                                  targetOf(container, source).c_str(), target.c_str()));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLastCopyPoll);
    Result<BlobProperties> properties = GetBlobProperties(container, target);
    if (!properties.ok()) return properties.status();
    // The properties show only the latest copy onto the target, so without this check another
    // copy's success would pass for this one's. It is skipped when the first answer gave no id.
    if (!copyId.empty() && properties->copyId != copyId)
      return Status::Error(Format("Copy Blob %s to %s was superseded by another copy",
                                  targetOf(container, source).c_str(), target.c_str()));
    status = properties->copyStatus;
    // Ends the wait with the service's description, which only the polled properties carry. The
    // test after the loop catches a first answer that was neither pending nor a success, including
    // one without the status header.
    if (status != "pending" && status != "success")
      return Status::Error(Format("Copy Blob %s to %s ended with status %s: %s", targetOf(container, source).c_str(),
                                  target.c_str(), status.c_str(), properties->copyStatusDescription.c_str()));
  }
  if (status != "success")
    return Status::Error(Format("Copy Blob %s to %s ended with status %s", targetOf(container, source).c_str(),
                                target.c_str(), status.c_str()));
  return Status::Ok();
}

// With an ETag, as ListBlobs returns them, the blob goes only if it has not changed since; an
// empty one deletes whatever is there. A blob already gone is an error of kind NotFound, which a
// caller can tell apart.
Status BlobClient::DeleteBlob(const std::string& container, const std::string& blob, const std::string& ifMatch) {
  Call call("DELETE", container, blob);
  if (!ifMatch.empty()) call.headers.emplace_back("If-Match", ifMatch);
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Delete Blob", targetOf(container, blob), *response);
  return Status::Ok();
}

// Streams the content to the writer instead of holding it in memory, and returns the metadata from
// the headers of the same answer. The length is passed to sized when the body starts, but only if
// the header is a valid number, so the caller must cope with not being told.
Result<BlobMetadata> BlobClient::GetBlob(const std::string& container, const std::string& blob,
                                         const std::function<bool(const char*, size_t)>& writer,
                                         const std::function<void(int64_t)>& sized) {
  Call call("GET", container, blob);
  call.writer = writer;
  if (sized)
    call.bodyStarts = [&sized](const HttpHeaders& headers) {
      std::string length = HeaderValue(headers, "Content-Length");
      char* end = nullptr;
      long long n = std::strtoll(length.c_str(), &end, 10);
      if (!length.empty() && *end == '\0' && n >= 0) sized(n);
    };
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Get Blob", targetOf(container, blob), *response);
  return metadataOf(*response);
}

// The header names the last byte, not the one after it: offset 100 and length 50 give
// "bytes=100-149". A zero length is answered without a request, since it would give "100-99", or
// wrap around at offset 0. The result is held in memory, under the limit set in send(); longer
// ranges belong in GetBlobRangeTo. It can be shorter than asked when the blob ends inside the
// range.
Result<std::string> BlobClient::GetBlobRange(const std::string& container, const std::string& blob, uint64_t offset,
                                             size_t length) {
  if (length == 0) return std::string();
  Call call("GET", container, blob, {},
            {{"x-ms-range", Format("bytes=%llu-%llu", (unsigned long long)offset,
                                   (unsigned long long)(offset + length - 1))}});
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Get Blob", targetOf(container, blob), *response);
  return std::move(response->body);
}

// Like GetBlobRange, but the bytes go to write. restart runs when a body starts and must be
// callable; the caller should go back to the beginning of the range there, and not count on it
// running just once. metadata may be null and is filled only on success. With a zero length none
// of them is touched.
Status BlobClient::GetBlobRangeTo(const std::string& container, const std::string& blob, uint64_t offset,
                                  size_t length, const std::function<bool(const char*, size_t)>& write,
                                  const std::function<void()>& restart, BlobMetadata* metadata) {
  if (length == 0) return Status::Ok();
  Call call("GET", container, blob, {},
            {{"x-ms-range", Format("bytes=%llu-%llu", (unsigned long long)offset,
                                   (unsigned long long)(offset + length - 1))}});
  call.writer = write;
  call.bodyStarts = [&restart](const HttpHeaders&) { restart(); };
  Result<HttpResponse> response = send(std::move(call));
  if (!response.ok()) return response.status();
  if (!succeeded(*response)) return ServiceError("Get Blob", targetOf(container, blob), *response);
  if (metadata) *metadata = metadataOf(*response);
  return Status::Ok();
}

}  // namespace vantry::azure
