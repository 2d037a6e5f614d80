// A loopback proxy in front of Azurite that passes requests through byte for byte and, as its
// rule decides per request, refuses one, loses the answer of one that did reach the service, or
// cuts an answer off in the middle of its body.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"

namespace vantry::test {

enum class Fault {
  None,
  Refuse,      // answer 500 without passing the request on
  LoseAnswer,  // pass it on, then close the connection without answering
  BreakBody,   // pass it on, then send the answer cut off in the middle of its body
  Stall,       // neither pass it on nor answer, until the proxy stops (for killing a client mid-request)
};

class FaultProxy {
 public:
  using Rule = std::function<Fault(const std::string& method, const std::string& target)>;

  // upstream: the service's URL, "http://127.0.0.1:PORT/ACCOUNT".
  explicit FaultProxy(const std::string& upstream, Rule rule = nullptr) : rule_(std::move(rule)) {
    size_t colon = upstream.rfind(':');
    size_t slash = upstream.find('/', colon);
    upstreamPort_ = std::stoi(upstream.substr(colon + 1, slash - colon - 1));
    accountPath_ = slash == std::string::npos ? "" : upstream.substr(slash);
    listenFd_ = BindLoopback(16, &port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FaultProxy() {
    stopping_ = true;
    thread_.join();
    CloseSocket(listenFd_);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // The blob service URL to give the client.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + accountPath_; }
  void SetRule(Rule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    rule_ = std::move(rule);
  }
  // Changes the service's answers (head and body, as bytes) before they are passed on.
  using Rewrite = std::function<void(const std::string& method, const std::string& target, std::string& answer)>;
  void SetRewrite(Rewrite rewrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    rewrite_ = std::move(rewrite);
  }
  // "METHOD target" of every request received, with the body size of uploads: "PUT /a/b?x (5)".
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The bytes of every answer's body that the service sent, in the order of the requests.
  std::vector<size_t> AnswerBodySizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answerSizes_;
  }

 private:
  static bool sendAll(SocketFd fd, const std::string& data) { return SendAll(fd, data); }

  static std::string header(const std::string& head, const std::string& name) {
    std::string lower;
    for (char c : head) lower += char(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t start = at + 3 + name.size();
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }

  void serve() {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (PollSockets(&p, 1, 50) <= 0) continue;
      SocketFd client = accept(listenFd_, nullptr, nullptr);
      if (client == kNoSocket) continue;
      handle(client);
      CloseSocket(client);
    }
  }

  void handle(SocketFd client) {
    std::string request;
    char buffer[65536];
    size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
      long n = RecvSome(client, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, size_t(n));
    }
    std::string head = request.substr(0, headEnd + 2);
    size_t bodySize = 0;
    if (std::string length = header(head, "content-length"); !length.empty()) bodySize = std::stoul(length);
    while (request.size() < headEnd + 4 + bodySize) {
      long n = RecvSome(client, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, size_t(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string method = line.substr(0, line.find(' '));
    std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);

    Fault fault = Fault::None;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(method + " " + target + (bodySize > 0 ? " (" + std::to_string(bodySize) + ")" : ""));
      if (rule_) fault = rule_(method, target);
    }
    if (fault == Fault::Stall) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    if (fault == Fault::Refuse) {
      sendAll(client, "HTTP/1.1 500 Injected Fault\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }

    // The service closes the connection after its answer, so the answer ends where the stream does.
    request.insert(line.size() + 2, "Connection: close\r\n");
    SocketFd upstream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(upstreamPort_));
    if (connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !sendAll(upstream, request)) {
      CloseSocket(upstream);
      return;
    }
    std::string answer;
    for (long n; (n = RecvSome(upstream, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
    CloseSocket(upstream);

    size_t bodyStart = answer.find("\r\n\r\n");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answerSizes_.push_back(bodyStart == std::string::npos ? 0 : answer.size() - bodyStart - 4);
    }
    if (fault == Fault::LoseAnswer) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (rewrite_) rewrite_(method, target, answer);
    }
    if (fault == Fault::BreakBody) answer.resize(bodyStart + 4 + (answer.size() - bodyStart - 4) / 2);
    sendAll(client, answer);
  }

  Rule rule_;
  Rewrite rewrite_;
  int upstreamPort_ = 0;
  std::string accountPath_;
  SocketFd listenFd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<size_t> answerSizes_;
};

}  // namespace vantry::test
