#include "web/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/percent_encoding.h"
#include "base/strings.h"
#include "web/url_origin.h"

namespace vantry {

namespace {

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "1 KiB", "512 bytes": a rate limit as messages show it.
std::string byteCount(long bytes) {
  if (bytes >= 1024 && bytes % 1024 == 0) return Format("%ld KiB", bytes / 1024);
  return Format("%ld %s", bytes, bytes == 1 ? "byte" : "bytes");
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Exchange {
  const HttpRequest* request;
  const HttpOptions* options;
  HttpResponse response;
  size_t bodyOffset = 0;
  bool tooLarge = false;
  bool writerAborted = false;
  bool bodyStarted = false;  // bodyStarts has been called
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (StartsWith(line, "HTTP/")) {
    // A new status line: an interim (100) or a redirected response starts over.
    ex->response.headers.clear();
    size_t sp = line.find(' ');
    ex->response.proto = std::string(line.substr(0, sp));
    ex->response.status = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
    ex->response.statusCode = std::atoi(ex->response.status.c_str());
    // A status line without a reason phrase still shows the code.
    if (!ex->response.status.empty() && ex->response.status.back() == ' ') ex->response.status.pop_back();
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::string value = TrimSpace(line.substr(colon + 1));
    ex->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * count;
  // Bodies of interim and redirect responses are not the caller's.
  if (ex->response.statusCode >= 300 && ex->response.statusCode < 400 && ex->options->followRedirects &&
      !HeaderValue(ex->response.headers, "Location").empty())
    return len;
  // Only a successful answer's body is streamed: an error's body is no content of the resource.
  bool success = ex->response.statusCode >= 200 && ex->response.statusCode < 300;
  if (ex->options->bodyWriter && success) {
    if (!ex->bodyStarted && ex->options->bodyStarts) ex->options->bodyStarts(ex->response.headers);
    ex->bodyStarted = true;
    if (!ex->options->bodyWriter(data, len)) {
      ex->writerAborted = true;
      return 0;
    }
    return len;
  }
  if (ex->response.body.size() + len > ex->options->maxBodyBytes) {
    ex->tooLarge = true;
    return 0;
  }
  // A body of announced length is held in one allocation of that size, not in one that doubles
  // as it grows (ranged reads of several megabytes each, many at once).
  if (ex->response.body.empty()) {
    const std::string announced = HeaderValue(ex->response.headers, "Content-Length");
    char* end = nullptr;
    const unsigned long long length = std::strtoull(announced.c_str(), &end, 10);
    if (!announced.empty() && end && *end == '\0' && length <= ex->options->maxBodyBytes)
      ex->response.body.reserve(size_t(length));
  }
  ex->response.body.append(data, len);
  return len;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t cap = size * count;
  if (ex->request->bodyReader) {
    int64_t got = ex->request->bodyReader(buffer, cap);
    if (got < 0) return CURL_READFUNC_ABORT;
    return size_t(got);
  }
  const std::string& body = ex->request->body;
  size_t left = body.size() - ex->bodyOffset;
  size_t position = left < cap ? left : cap;
  std::memcpy(buffer, body.data() + ex->bodyOffset, position);
  ex->bodyOffset += position;
  return position;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

std::string HeaderValue(const HttpHeaders& headers, std::string_view name) {
  std::string lower = ToLower(name);
  for (const auto& [k, v] : headers)
    if (ToLower(k) == lower) return v;
  return "";
}

std::string EncodeUnsafeUrlBytes(std::string_view url) { return PercentEncode(url, {.onlyUnsafe = true}); }

Status ValidateUrl(const std::string& url) {
  const UrlSpan userInfo = UserInfoSpan(url);
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))) {
      // A password is never quoted, not even in part.
      if (i >= userInfo.begin && i < userInfo.end) return Status::Error("invalid URL escape in the user information");
      size_t end = std::min(url.size(), i + 3);
      return Status::Error("invalid URL escape " + Quote(url.substr(i, end - i)));
    }
    unsigned char c = url[i];
    if (c < 0x20 || c == 0x7F) return Status::Error("invalid control character in URL");
  }
  initCurl();
  CURLU* parsed = curl_url();
  if (!parsed) return Status::Error("out of memory");
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  std::string problem;
  if (rc != CURLUE_OK) {
    problem = curl_url_strerror(rc);
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0))
      problem = "unsupported protocol scheme";
    else if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host)
      problem = "no host in request URL";
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  if (!problem.empty()) return Status::Error("parse " + Quote(WithoutUserInfo(url)) + ": " + problem);
  return Status::Ok();
}

std::string PathSegmentEscape(std::string_view s) {
  // A whole segment "." or ".." would address the path above it rather than the name.
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return PercentEncode(s, {.alsoKeep = "$&+,:;=@"});
}

std::string EscapeDotSegments(std::string_view url) {
  size_t scheme = url.find("://");
  size_t pathStart = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  if (pathStart == std::string_view::npos || url[pathStart] != '/') return std::string(url);
  size_t pathEnd = std::min(url.find_first_of("?#", pathStart), url.size());
  std::string out(url.substr(0, pathStart));
  for (size_t at = pathStart; at < pathEnd;) {
    size_t next = std::min(url.find('/', at + 1), pathEnd);
    std::string_view segment = url.substr(at + 1, next - at - 1);
    out += '/';
    out += segment == "." ? "%2E" : segment == ".." ? "%2E%2E" : std::string(segment);
    at = next;
  }
  out.append(url.substr(pathEnd));
  return out;
}

struct HttpConnectionPool::Idle {
  std::mutex mutex;
  std::vector<std::unique_ptr<CURL, CurlDeleter>> handles;
};

HttpConnectionPool::HttpConnectionPool() : idle_(std::make_unique<Idle>()) {}
HttpConnectionPool::~HttpConnectionPool() = default;
HttpConnectionPool::HttpConnectionPool(HttpConnectionPool&&) noexcept = default;
HttpConnectionPool& HttpConnectionPool::operator=(HttpConnectionPool&&) noexcept = default;
HttpConnectionPool::HttpConnectionPool(const HttpConnectionPool&) : idle_(std::make_unique<Idle>()) {}
HttpConnectionPool& HttpConnectionPool::operator=(const HttpConnectionPool& other) {
  if (this != &other) idle_ = std::make_unique<Idle>();
  return *this;
}

HttpConnectionPool::Lease HttpConnectionPool::Take() {
  {
    std::lock_guard<std::mutex> lock(idle_->mutex);
    if (!idle_->handles.empty()) {
      CURL* handle = idle_->handles.back().release();
      idle_->handles.pop_back();
      return Lease(idle_.get(), handle);
    }
  }
  initCurl();
  return Lease(idle_.get(), curl_easy_init());
}

HttpConnectionPool::Lease::~Lease() {
  if (!handle_) return;
  std::unique_ptr<CURL, CurlDeleter> handle(static_cast<CURL*>(handle_));
  std::lock_guard<std::mutex> lock(idle_->mutex);
  idle_->handles.push_back(std::move(handle));
}

Result<HttpResponse> SendHttp(const HttpRequest& request, const HttpOptions& options) {
  return SendHttp(request, options, nullptr);
}

namespace {

// Everything the exchange needs but its headers: the URL, the transport's rules, the limits and
// the callbacks that fill `exchange`.
void configureHandle(CURL* handle, const std::string& url, const HttpRequest& request, const HttpOptions& options,
                     Exchange& exchange, char* errorBuffer) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Proxy settings of the environment are never consulted.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // The path goes out as built: "." and ".." segments are not resolved away before sending.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, options.verifyPeer ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, options.verifyPeer ? 2L : 0L);
  if (!options.caBundlePem.empty()) {
    // Only the bundle: neither the built-in file nor the directory of the system's roots.
    curl_blob bundle{const_cast<char*>(options.caBundlePem.data()), options.caBundlePem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &bundle);
  } else {
    // The certificates the system trusts: on Windows its own store, which libcurl with OpenSSL
    // reads only when asked (there is no CA bundle there); elsewhere the option changes nothing.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
  }
  if (!options.connections) {
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (options.followRedirects) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  }
  if (options.connectTimeoutSeconds > 0)
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  if (options.lowSpeedSeconds > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.lowSpeedBytesPerSecond));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
  }
  if (options.deadlineSeconds > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT, options.deadlineSeconds);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  // Bodies of megabytes arrive in pieces of this size rather than of 16 KiB: a tenth of the calls.
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "vantry-cli/1.11.0");

  const std::string& method = request.method;
  const int64_t bodySize = request.bodyReader ? request.bodySize : int64_t(request.body.size());
  const bool hasBody = bodySize > 0 || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (hasBody && method != "GET" && method != "HEAD") {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodySize < 0 ? 0 : bodySize));
  }
}

// The request's headers, without the ones libcurl would add of its own that nobody asked for:
// "Accept: */*", "Expect: 100-continue", and chunked uploads; an upload without a content type
// sends none.
std::unique_ptr<curl_slist, SlistDeleter> headerList(const HttpRequest& request) {
  curl_slist* raw = nullptr;
  bool hasAccept = false, hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw = curl_slist_append(raw, line.c_str());
    if (ToLower(name) == "accept") hasAccept = true;
    if (ToLower(name) == "content-type") hasContentType = true;
  }
  if (!hasAccept) raw = curl_slist_append(raw, "Accept:");
  raw = curl_slist_append(raw, "Expect:");
  raw = curl_slist_append(raw, "Transfer-Encoding:");
  if (!hasContentType) raw = curl_slist_append(raw, "Content-Type:");
  return std::unique_ptr<curl_slist, SlistDeleter>(raw);
}

// Which limit ended a timed-out exchange: the connection's, the whole exchange's, or the
// transfer's speed; an error without a text when none of them tells.
Status describeTimeout(CURL* handle, const std::string& url, const HttpOptions& options) {
  curl_off_t connected = 0, handshaken = 0, total = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total);
  const std::string server = ServerOf(url);
  const long deadline = options.deadlineSeconds, connect = options.connectTimeoutSeconds,
             slow = options.lowSpeedSeconds;
  const bool tls = StartsWith(ToLower(url), "https:");
  const bool established = connected > 0 && (!tls || handshaken > 0);
  if (!established && connect > 0 && (deadline == 0 || connect < deadline))
    return Status::Error(Format("could not connect to the server at %s within %ld seconds", server.c_str(), connect));
  // The speed limit ends a transfer only once it has been slow for all its seconds: it came first
  // when it is the shorter limit and the deadline was not reached.
  const bool slowEnded = established && slow > 0 &&
                         (deadline == 0 || (slow < deadline && total + 1000000 < curl_off_t(deadline) * 1000000));
  if (slowEnded)
    return Status::Error(Format("the transfer with the server at %s moved less than %s a second for %ld seconds",
                                server.c_str(), byteCount(options.lowSpeedBytesPerSecond).c_str(), slow));
  if (deadline > 0)
    return Status::Error(
        Format("the server at %s did not complete its answer within %ld seconds", server.c_str(), deadline));
  return Status::Ok();
}

// What ended an exchange that did not complete, and its kind for a caller that sends again.
Status describeFailure(CURL* handle, CURLcode code, const std::string& url, const HttpRequest& request,
                       const HttpOptions& options, const Exchange& exchange, const char* errorBuffer,
                       SendFailure* failure) {
  if (failure) *failure = SendFailure::Other;
  if (exchange.tooLarge) return Status::Error("response body exceeds the size limit");
  if (exchange.writerAborted) {
    if (failure) *failure = SendFailure::WriterAborted;
    return Status::Error("writing the response body failed");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (Status timedOut = describeTimeout(handle, url, options); !timedOut.ok()) return timedOut;
  }
  if (failure && (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
                  code == CURLE_SSL_ISSUER_ERROR))
    *failure = SendFailure::UntrustedCertificate;
  if (failure && code == CURLE_COULDNT_CONNECT) *failure = SendFailure::ConnectionRefused;
  std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  while (!detail.empty() && detail.back() == '\n') detail.pop_back();
  return Status::Error(request.method + " " + Quote(WithoutUserInfo(url)) + ": " + WithoutUserInfoInText(detail));
}

}  // namespace

Result<HttpResponse> SendHttp(const HttpRequest& request, const HttpOptions& options, SendFailure* failure) {
  if (failure) *failure = SendFailure::None;
  const std::string url = EncodeUnsafeUrlBytes(request.url);
  if (Status valid = ValidateUrl(url); !valid.ok()) return valid;
  initCurl();
  // A pooled handle keeps its connection cache across a reset; a fresh one lives for this request.
  std::unique_ptr<CURL, CurlDeleter> fresh;
  std::optional<HttpConnectionPool::Lease> lease;
  CURL* handle = nullptr;
  if (options.connections) {
    lease.emplace(options.connections->Take());
    handle = static_cast<CURL*>(lease->Handle());
    if (handle) curl_easy_reset(handle);
  } else {
    fresh.reset(curl_easy_init());
    handle = fresh.get();
  }
  if (!handle) return Status::Error("could not create an HTTP handle");

  Exchange exchange;
  exchange.request = &request;
  exchange.options = &options;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  configureHandle(handle, url, request, options, exchange, errorBuffer);
  const auto headers = headerList(request);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(handle);
  if (exchange.tooLarge || code != CURLE_OK)
    return describeFailure(handle, code, url, request, options, exchange, errorBuffer, failure);
  return std::move(exchange.response);
}

}  // namespace vantry
