// A scripted Microsoft Entra ID on a loopback port: the token endpoint of the client credentials
// grant (checking a client secret, a certificate's signed assertion or a federated token the way
// the service does) and the managed identity endpoints (the instance metadata service, an App
// Service identity endpoint, an Azure Arc one with its key file challenge). The tokens it issues
// are JWTs with the audience, issuer and times that Azurite's basic OAuth check reads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace vantry::test {

// A self-signed RSA certificate with its private key, PEM, the key encrypted when a password is
// given; and the same certificate's SHA-1 thumbprint, base64url.
struct ClientCertificateFiles {
  std::string certPem;
  std::string keyPem;
  std::string thumbprint;
};
ClientCertificateFiles MakeRsaClientCertificate(const std::string& password = "");

class FakeEntra {
 public:
  using Clock = std::chrono::system_clock;

  FakeEntra();
  // An HTTPS service with this certificate and key (PEM).
  FakeEntra(const std::string& certPem, const std::string& keyPem);

  // The authority host (scheme://127.0.0.1:port).
  std::string Url() const { return server_->Url(); }
  std::string TokenEndpoint(const std::string& tenant) const;
  // Where the managed identity endpoints answer.
  std::string AppServiceEndpoint() const { return Url() + "/msi/token"; }
  std::string ArcEndpoint() const { return Url() + "/arc/token"; }

  void AllowSecret(const std::string& tenant, const std::string& clientId, const std::string& secret);
  void AllowCertificate(const std::string& tenant, const std::string& clientId, const std::string& certPem);
  // Every federated token given is accepted (a rotated file's old and new ones).
  void AllowFederated(const std::string& tenant, const std::string& clientId, const std::string& token);
  // The instance metadata service's identity: clientId empty for the system-assigned one.
  void AllowInstanceIdentity(const std::string& clientId = "");
  void AllowAppService(const std::string& header, const std::string& clientId = "");
  // The Arc challenge names keyPath, whose contents must come back.
  void AllowArc(const std::string& keyPath, const std::string& keyContents);

  // How long the tokens it issues live (one hour unless set), and the clock they count from.
  void Issue(std::chrono::seconds lifetime);
  void SetClock(std::function<Clock::time_point()> now);
  // The next `count` requests are answered with this status and body before any check.
  void FailNext(int count, int status, const std::string& body);

  struct Call {
    std::string kind;      // "secret", "certificate", "federated", "imds", "appservice", "arc"
    std::string clientId;  // as sent
    std::string credential;  // the secret, federated token or key sent; the assertion's jti
    std::string refusal;   // the error answered; empty when a token was issued
    std::string issued;    // the access token handed out
  };
  std::vector<Call> Calls() const;
  std::vector<RecordedRequest> Requests() const { return server_->Requests(); }

  // The payload of one of the JWTs it issued, decoded; empty for another text.
  static std::string TokenClaims(const std::string& token);

 private:
  void install();
  FakeResponse answer(const RecordedRequest& request);
  FakeResponse tokenEndpoint(const RecordedRequest& request, const std::string& tenant);
  FakeResponse managedIdentity(const RecordedRequest& request, const std::string& kind);
  FakeResponse issue(Call call, const std::string& tenant, bool metadataStyle);
  FakeResponse refuse(Call call, int status, const std::string& error, const std::string& description);

  std::unique_ptr<FakeServer> server_;
  mutable std::mutex m_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;       // (tenant, client) -> secret
  std::map<std::pair<std::string, std::string>, std::string> certificates_;  // -> certificate PEM
  std::map<std::pair<std::string, std::string>, std::set<std::string>> federated_;
  std::set<std::string> instanceIdentities_;
  std::map<std::string, std::string> appService_;  // client id -> header
  std::string arcKeyPath_, arcKey_;
  std::set<std::string> seenAssertions_;
  std::chrono::seconds lifetime_{3600};
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  int failCount_ = 0, failStatus_ = 0;
  std::string failBody_;
  int issued_ = 0;
  std::vector<Call> calls_;
};

}  // namespace vantry::test
