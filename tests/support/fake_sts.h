// A scripted Security Token Service on a loopback port: it answers AssumeRole and
// AssumeRoleWithWebIdentity with the service's XML, after checking the request the way the
// service does (the form fields, the Signature Version 4 of AssumeRole, no signature on a web
// identity request), and hands out credentials that expire after a lifetime of the test's choice.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace vantry::test {

class FakeSts {
 public:
  using Clock = std::chrono::system_clock;

  FakeSts();
  // An HTTPS service with this certificate and key (PEM).
  FakeSts(const std::string& certPem, const std::string& keyPem);

  std::string Url() const { return server_->Url(); }

  // The role may be assumed with this web identity token.
  void AllowWebIdentity(const std::string& roleArn, const std::string& token);
  // The role may be assumed with a request signed by these keys (and, when they are not empty,
  // carrying that external id and session token). Credentials this service issued may assume
  // any role allowed here too, which is how a chain of roles is assumed.
  void AllowAssumeRole(const std::string& roleArn, const std::string& accessKeyId, const std::string& secretKey,
                       const std::string& externalId = "", const std::string& sessionToken = "");
  // What every successful answer hands out: this key pair with a fresh session token
  // ("STS-SESSION-1", "STS-SESSION-2", ...), expiring `lifetime` after the clock's time.
  void Issue(const std::string& accessKeyId, const std::string& secretKey, std::chrono::seconds lifetime);
  // The time the expirations count from (the system clock unless set).
  void SetClock(std::function<Clock::time_point()> now);
  // The next `count` requests are answered with this status and error code before any check.
  void FailNext(int count, int status, const std::string& code);

  struct Call {
    std::string action;
    std::map<std::string, std::string> form;
    std::string accessKeyId;    // of the signature; empty when unsigned
    std::string securityToken;  // the X-Amz-Security-Token sent
    std::string refusal;        // the error code answered; empty when credentials were issued
    std::string issuedToken;    // the session token handed out
  };
  std::vector<Call> Calls() const;
  std::vector<RecordedRequest> Requests() const { return server_->Requests(); }

 private:
  void install();
  FakeResponse answer(const RecordedRequest& r);

  std::unique_ptr<FakeServer> server_;
  mutable std::mutex m_;
  std::map<std::string, std::string> webIdentity_;  // role -> token
  struct Source {
    std::string accessKeyId, secretKey, externalId, sessionToken;
  };
  std::multimap<std::string, Source> assumeRole_;  // role -> allowed signers
  std::string issueKey_ = "ASIAFAKESTS", issueSecret_ = "fake/sts/secret";
  std::chrono::seconds lifetime_{3600};
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  int failCount_ = 0, failStatus_ = 0;
  std::string failCode_;
  std::vector<std::string> issuedTokens_;
  std::vector<Call> calls_;
};

}  // namespace vantry::test
