// Scripted servers for black-box tests: they record every request and answer as told.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/sockets.h"

namespace httplib {
class Server;
}

namespace vantry::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of the header (case-insensitive); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
};

// An HTTP or HTTPS server on a loopback port chosen by the system (cpp-httplib).
class FakeServer {
 public:
  enum class Tls { Off, On };
  explicit FakeServer(Tls tls = Tls::Off);
  // An HTTPS server with this certificate (PEM, the server's first) and private key (PEM).
  FakeServer(const std::string& certPem, const std::string& keyPem);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string Url() const;  // "http://127.0.0.1:PORT" (https with Tls::On)
  int Port() const { return port_; }

  // Answers requests with this method and target (path and query exactly as sent; a target
  // ending in "*" matches every target with that prefix). Several answers for one route are
  // given in order, the last one repeating. Unmatched requests get 404.
  void On(const std::string& method, const std::string& target, FakeResponse response);
  // Decides every answer itself; takes precedence over routes.
  void SetHandler(std::function<FakeResponse(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> Requests() const;

  // The self-signed certificate of the TLS server, PEM.
  std::string CertificatePem() const { return certPem_; }

 private:
  FakeResponse answer(const RecordedRequest& r);
  void start();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  std::string certPem_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, std::vector<FakeResponse>> routes_;
  std::map<std::pair<std::string, std::string>, size_t> served_;
  std::function<FakeResponse(const RecordedRequest&)> handler_;
};

// A plain-socket HTTP server that sends exactly the bytes it is given (custom reason phrases,
// broken replies, dropped connections), one connection per request.
class RawHttpServer {
 public:
  // The reply for each request, by order of arrival; the last repeats. An empty reply closes the
  // connection without answering. With a trickle interval, the reply goes out one byte after
  // each interval: a peer slow enough to be given up, yet never silent.
  explicit RawHttpServer(std::vector<std::string> replies,
                         std::chrono::milliseconds trickle = std::chrono::milliseconds(0));
  ~RawHttpServer();
  std::string Url() const;
  std::vector<RecordedRequest> Requests() const;

 private:
  void serve();
  SocketFd listenFd_ = kNoSocket;
  int port_ = 0;
  std::vector<std::string> replies_;
  std::chrono::milliseconds trickle_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;
};

// A loopback port that nothing listens on, and that stays reserved until the process ends.
int ClosedPort();

// A TCP socket bound to an automatic loopback port, which is stored in *port; it listens with the
// given backlog unless that is 0.
SocketFd BindLoopback(int backlog, int* port);

// Two connected stream sockets (a socket pair; a loopback TCP connection on Windows).
bool ConnectedPair(SocketFd fds[2]);

}  // namespace vantry::test
