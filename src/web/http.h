// One HTTP exchange over libcurl, shared by the server Client and the cloud stores. A fresh
// handle per request: nothing (connections, cookies) carries over from one request to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace vantry {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header with that name; empty when absent.
std::string HeaderValue(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};  // sent as given, in order
  std::string body{};     // used when bodyReader is not set
  // Streams the body instead of `body`: called with a buffer, returns the bytes written into it
  // (0 at the end) or -1 to abort the transfer. bodySize must then be set.
  std::function<int64_t(char* buffer, size_t size)> bodyReader{};
  int64_t bodySize = -1;
};

struct HttpResponse {
  int statusCode = 0;
  std::string status;  // the code, a space and the reason phrase as received ("404 Not Found")
  std::string proto;   // "HTTP/1.1"
  HttpHeaders headers;
  std::string body;    // empty when bodyWriter was used
};

// Connections kept open between requests, owned by the client that sends them (the S3 and Azure
// clients hold one each, for as long as the store lives). Each request takes a connection that
// no other request is using, or a new one, and gives it back when it is done, so that threads
// sending at the same time never share one; the connections close when the pool is destroyed.
class HttpConnectionPool {
 public:
  HttpConnectionPool();
  ~HttpConnectionPool();
  HttpConnectionPool(HttpConnectionPool&&) noexcept;
  HttpConnectionPool& operator=(HttpConnectionPool&&) noexcept;
  // A copy of a client starts with no connections of its own.
  HttpConnectionPool(const HttpConnectionPool&);
  HttpConnectionPool& operator=(const HttpConnectionPool&);

  struct Idle;
  // A connection for the length of one request.
  class Lease {
   public:
    Lease(Idle* idle, void* handle) : idle_(idle), handle_(handle) {}
    Lease(Lease&& other) noexcept : idle_(other.idle_), handle_(other.handle_) { other.handle_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    void* Handle() const { return handle_; }

   private:
    Idle* idle_;
    void* handle_;
  };
  Lease Take();

 private:
  std::unique_ptr<Idle> idle_;
};

// A connection whose TCP and TLS handshakes take longer than this is given up.
inline constexpr long kConnectTimeoutSeconds = 30;
// A transfer that moves less than kLowSpeedBytesPerSecond for kLowSpeedSeconds is given up: the
// slowest network still moves far more, a peer that stalls or trickles far less.
inline constexpr long kLowSpeedBytesPerSecond = 1024;
inline constexpr long kLowSpeedSeconds = 60;

struct HttpOptions {
  bool verifyPeer = true;       // certificate verification against the system's roots
  // PEM certificates of the authorities trusted instead of the system's roots, when not empty.
  std::string caBundlePem;
  bool followRedirects = true;  // at most 10, like a browser
  long connectTimeoutSeconds = kConnectTimeoutSeconds;  // connection and TLS handshake; 0: no limit
  // Abort when the transfer moves less than lowSpeedBytesPerSecond for lowSpeedSeconds; 0: never.
  long lowSpeedSeconds = kLowSpeedSeconds;
  long lowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;
  long deadlineSeconds = 0;  // the whole exchange, connection included; 0: no limit
  size_t maxBodyBytes = size_t(1) << 30;  // in-memory bodies above this fail the request
  // Keeps the connection open in this pool for a later request to the same host. The server
  // Client never gives one: each of its requests starts afresh. The cloud stores do, since a TLS
  // handshake per 5 MiB part costs as much as sending it.
  HttpConnectionPool* connections = nullptr;
  // Receives the body of a 2xx response instead of HttpResponse::body (the body of any other
  // status stays in HttpResponse::body); return false to abort.
  std::function<bool(const char* data, size_t size)> bodyWriter;
  // Given the headers of that response just before the first byte of its body goes to
  // bodyWriter (not at all for an empty body).
  std::function<void(const HttpHeaders& headers)> bodyStarts;
};

// Sends the request, its path as built ("." and ".." segments are not resolved). A transport
// failure (refused connection, TLS failure, a URL that cannot be formed, a time limit) is an
// error, whose text never shows the URL's user information; any HTTP status is a response.
Result<HttpResponse> SendHttp(const HttpRequest& request, const HttpOptions& options = {});

// What kind of transport failure ended a request, for callers that decide whether to send it
// again: a certificate that is not trusted stays so, and a port that refused the connection
// rarely starts listening within the seconds of a retry's wait.
// WriterAborted: the caller's bodyWriter refused the bytes; sending again would not change that.
enum class SendFailure { None, UntrustedCertificate, ConnectionRefused, WriterAborted, Other };
// A refused connection is tried this many times in all.
inline constexpr int kRefusedConnectionAttempts = 3;

// The same, telling the kind of a failure.
Result<HttpResponse> SendHttp(const HttpRequest& request, const HttpOptions& options, SendFailure* failure);

// Whether the URL can be formed into a request: a scheme of http or https, a host, and no
// malformed percent escape. The error says what is wrong.
Status ValidateUrl(const std::string& url);

// Percent-encodes the bytes that cannot appear in a URL at all (space, control characters,
// bytes above 0x7F); everything else stays as it is.
std::string EncodeUnsafeUrlBytes(std::string_view url);

// Percent-encodes a text as one path segment (everything but unreserved characters and the
// sub-delimiters a path segment allows; "." and ".." whole as "%2E" and "%2E%2E").
std::string PathSegmentEscape(std::string_view segment);
// Percent-encodes every whole "." or ".." segment of the URL's path, so that a name placed into
// the path addresses itself rather than the path above it; the rest stays as it is.
std::string EscapeDotSegments(std::string_view url);

}  // namespace vantry
