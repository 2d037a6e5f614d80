/*
 * Runs two kinds of scripted HTTP server on loopback for tests. FakeServer puts cpp-httplib in
 * front of a handler or a table of routes, over plain HTTP or TLS; RawHttpServer works on bare
 * sockets and sends its replies byte for byte, at once or trickled. Each starts its thread in the
 * constructor, after its port is bound, and joins it in the destructor. Requests are recorded
 * under the mutex before their answer is sent, so a client holding a reply can already find its
 * request in Requests(). The socket helpers at the end also serve to reserve a port that refuses
 * connections or to make a connected pair.
 */
#include "support/fake_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

// Request bodies are read in large pieces. Under Wine every receive is a round trip to the Wine
// server, and a reader taking 4 KiB at a time lets the client's send buffer fill; libcurl then
// waits for FD_WRITE, which Wine does not signal again after a short send (Windows does), so each
// full buffer cost the upload a whole second. Only the header-only build (Windows) takes this
// size; Debian's compiled library keeps its own.
#define CPPHTTPLIB_RECV_BUFSIZ size_t(262144u)
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vantry::test {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Plain pointers with no destructor: whoever receives the struct must free cert and key.
struct TlsMaterial {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string pem;
};

// A self-signed certificate for 127.0.0.1 and localhost, made fresh for each server.
TlsMaterial makeSelfSigned() {
  TlsMaterial material;
  material.key = EVP_EC_gen("P-256");
  material.cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(material.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(material.cert), 1);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(material.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(material.cert), 3600 * 24);
  X509_set_pubkey(material.cert, material.key);
  X509_NAME* name = X509_get_subject_name(material.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(material.cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, material.cert, material.cert, nullptr, nullptr, 0);
  // Its own root as well, fit to sign: a store that is told to trust it takes it as a root.
  const std::pair<int, const char*> extensions[] = {{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                                    {NID_basic_constraints, "critical,CA:TRUE"},
                                                    {NID_key_usage, "critical,digitalSignature,keyCertSign"}};
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, at the end for -1, so the original is freed right after.
    X509_add_ext(material.cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(material.cert, material.key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, material.cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before BIO_free.
  long count = BIO_get_mem_data(bio, &data);
  material.pem.assign(data, size_t(count));
  BIO_free(bio);
  return material;
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest request;
  request.method = req.method;
  request.target = req.target;
  request.body = req.body;
  for (const auto& [k, v] : req.headers) {
    // cpp-httplib adds these of its own on the server side.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    request.headers.emplace_back(k, v);
  }
  return request;
}

}  // namespace

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give ""; HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return true;
  return false;
}

FakeServer::FakeServer(Tls tls) : tls_(tls == Tls::On) {
  if (tls_) {
    TlsMaterial material = makeSelfSigned();
    certPem_ = material.pem;
    // The TLS context takes its own references to the certificate and key, so both are released
    // here while the server goes on using them.
    server_ = std::make_unique<httplib::SSLServer>(material.cert, material.key);
    X509_free(material.cert);
    EVP_PKEY_free(material.key);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  start();
}

FakeServer::FakeServer(const std::string& certPem, const std::string& keyPem) : tls_(true) {
  certPem_ = certPem;
  BIO* certBio = BIO_new_mem_buf(certPem.data(), int(certPem.size()));
  BIO* keyBio = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!cert || !key) throw std::runtime_error("FakeServer: unreadable certificate or key");
  server_ = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  start();
}

// Registers one handler for all paths, binds, then listens on a thread. It returns only once the
// server is running: the port is then ready for clients, and stop() in the destructor has a
// running server to act on.
void FakeServer::start() {
  // One request per connection, so no worker stays behind waiting for another request on an idle
  // one.
  server_->set_keep_alive_max_count(1);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = record(req);
    FakeResponse a = answer(r);
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    // With an empty body the response's contentType is ignored.
    if (!a.body.empty()) res.set_content(a.body, a.contentType.c_str());
  };
  const char* any = R"(.*)";
  // httplib sends HEAD requests to the Get handlers too, but the recorded method stays "HEAD", so
  // a route for one must be scripted under that name.
  server_->Get(any, handle);
  server_->Post(any, handle);
  server_->Put(any, handle);
  server_->Delete(any, handle);
  server_->Patch(any, handle);
  server_->Options(any, handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  server_->stop();
  // The handler uses this object's members, so the thread must end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::Url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Calls with the same method and target add up to a sequence of responses instead of replacing one
// another.
void FakeServer::On(const std::string& method, const std::string& target, FakeResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[{method, target}].push_back(std::move(response));
}

// Once set, a handler answers all requests and the routes are not consulted.
void FakeServer::SetHandler(std::function<FakeResponse(const RecordedRequest&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Records the request, then tries the handler, the exact route, the wildcard routes and finally a
// 404.
FakeResponse FakeServer::answer(const RecordedRequest& request) {
  std::function<FakeResponse(const RecordedRequest&)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    // Copied so that it runs without the lock: a handler may then call Requests() or On() without
    // deadlock. Requests served at the same time can run it concurrently, so it must guard its own
    // state.
    handler = handler_;
  }
  if (handler) return handler(request);
  std::lock_guard<std::mutex> lock(mutex_);
  // Needs mutex_ held and a key already in routes_, whose list On() has made non-empty. Responses
  // go out in order and the last one repeats: with two scripted, requests get numbers 0, 1, 1, 1.
  auto pick = [&](const std::pair<std::string, std::string>& key) -> FakeResponse {
    auto& list = routes_[key];
    size_t& n = served_[key];
    FakeResponse out = list[std::min(n, list.size() - 1)];
    ++n;
    return out;
  };
  auto exact = routes_.find({request.method, request.target});
  if (exact != routes_.end()) return pick(exact->first);
  // A target ending in '*' matches by prefix, and the first match in map order wins, not the
  // longest. With "/a*" and "/a/b*", a request for "/a/b/c" takes "/a*", since '*' sorts before
  // '/'.
  for (const auto& [key, list] : routes_) {
    if (key.first != request.method || key.second.empty() || key.second.back() != '*') continue;
    std::string prefix = key.second.substr(0, key.second.size() - 1);
    if (request.target.compare(0, prefix.size(), prefix) == 0) return pick(key);
  }
  return FakeResponse{404, "", "text/plain", {}};
}

RawHttpServer::RawHttpServer(std::vector<std::string> replies, std::chrono::milliseconds trickle)
    : replies_(std::move(replies)), trickle_(trickle) {
  listenFd_ = BindLoopback(16, &port_);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  {
    // Set before the socket is shut down, so that serve() sees it after its poll and returns
    // without another accept.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ShutdownSocket(listenFd_);
  CloseSocket(listenFd_);
  if (thread_.joinable()) thread_.join();
}

std::string RawHttpServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> RawHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Handles one connection at a time, with one request and one reply on each, then closes it.
void RawHttpServer::serve() {
  size_t served = 0;
  while (true) {
    pollfd watched{listenFd_, POLLIN, 0};
    // The timeout bounds how long a stop can go unnoticed while no client connects.
    int rest = PollSockets(&watched, 1, 200);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    if (rest <= 0) continue;
    SocketFd fd = accept(listenFd_, nullptr, nullptr);
    if (fd == kNoSocket) return;
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    size_t need = 0;
    while (true) {
      pollfd watched2{fd, POLLIN, 0};
      // Five seconds of silence end the reading. Whatever came is still recorded, even an empty
      // request, and still uses up a reply.
      if (PollSockets(&watched2, 1, 5000) <= 0) break;
      long total = RecvSome(fd, buf, sizeof buf);
      if (total <= 0) break;
      data.append(buf, size_t(total));
      if (headerEnd == std::string::npos) {
        // Searches all data so far, since the blank line may be split between two receives.
        headerEnd = data.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
          std::string head = lower(data.substr(0, headerEnd));
          size_t cl = head.find("content-length:");
          // 15 is the length of "content-length:", and stoul skips the spaces after it. Without
          // that header no body is waited for; only bytes that have already arrived are kept.
          need = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
        }
      }
      // The 4 counts the blank line's "\r\n\r\n": with headerEnd 100 and need 20, reading stops at
      // 124 bytes.
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + need) break;
    }
    RecordedRequest rec;
    if (headerEnd != std::string::npos) {
      std::string head = data.substr(0, headerEnd);
      size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      // The target lies between the first and last space: "GET /a HTTP/1.1" gives 3 and 6, hence
      // two characters from position 4, "/a".
      size_t s1 = first.find(' '), s2 = first.rfind(' ');
      rec.method = first.substr(0, s1);
      rec.target = first.substr(s1 + 1, s2 - s1 - 1);
      size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        // The last header line has no "\r\n" here, because head was cut before the terminator.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          size_t value = line.find_first_not_of(' ', colon + 1);
          rec.headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
        pos = end + 2;
      }
      rec.body = data.substr(headerEnd + 4);
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(rec);
      // The last reply repeats once the list is used up; with no replies the connection closes
      // without an answer.
      reply = replies_.empty() ? "" : replies_[std::min(served, replies_.size() - 1)];
    }
    ++served;
    if (trickle_.count() == 0) {
      (void)SendAll(fd, reply);
    } else {
      // One byte per delay, so 100 bytes at 10 ms take at least a second. Checking stopping_ at
      // each byte keeps the destructor from waiting for the whole reply.
      for (char c : reply) {
        std::this_thread::sleep_for(trickle_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopping_) break;
        }
        if (SendSome(fd, &c, 1) != 1) break;
      }
    }
    CloseSocket(fd);
  }
}

void InitSockets() {
#ifdef _WIN32
  // A function-local static, so WSAStartup runs once however many sockets are made, even from
  // several threads.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
#endif
}

// Binds to a port the system picks and reports it through port. A backlog of 0 binds without
// listening. The caller owns the socket.
SocketFd BindLoopback(int backlog, int* port) {
  InitSockets();
#ifdef _WIN32
  // Windows lets a socket with SO_REUSEADDR take a port that another one listens on; the
  // default there already allows binding beside connections that linger.
  SocketFd fd = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  SocketFd fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Only a listener may share its port with sockets that linger after a test; a reserved port
  // must not be shared with anything.
  int one = 1;
  if (backlog > 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (backlog > 0) listen(fd, backlog);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the real number has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

bool ConnectedPair(SocketFd fds[2]) {
#ifdef _WIN32
  int port = 0;
  SocketFd listener = BindLoopback(1, &port);
  SocketFd client = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  // The listener's backlog completes the connection before accept is called, so one thread can do
  // both ends.
  bool ok = connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  SocketFd server = ok ? accept(listener, nullptr, nullptr) : kNoSocket;
  CloseSocket(listener);
  if (server == kNoSocket) {
    CloseSocket(client);
    return false;
  }
  fds[0] = server;
  fds[1] = client;
  return true;
#else
  return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
#endif
}

// Each call holds one more socket, so repeated calls give different ports.
int ClosedPort() {
  // The socket stays bound, without listening, until the process ends: a connection to the port
  // is refused, and no server of a test running beside this one can take the port meanwhile.
  int port = 0;
  (void)BindLoopback(0, &port);
  return port;
}

}  // namespace vantry::test
