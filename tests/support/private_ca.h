// A certificate authority made for one test, and server certificates it signs for the loopback
// address, so that a TLS peer can be trusted through a CA bundle and through nothing else.
#pragma once

#include <string>

namespace vantry::test {

struct ServerIdentity {
  std::string certPem;
  std::string keyPem;
};

class PrivateCa {
 public:
  explicit PrivateCa(const std::string& commonName = "Vantry Test Root CA");
  ~PrivateCa();
  PrivateCa(const PrivateCa&) = delete;
  PrivateCa& operator=(const PrivateCa&) = delete;

  // The CA's own certificate, what a CA bundle holds.
  const std::string& CertificatePem() const { return certPem_; }
  // A new key and a certificate for 127.0.0.1 and localhost, signed by this CA.
  ServerIdentity IssueServer() const;

 private:
  void* key_ = nullptr;   // EVP_PKEY
  void* cert_ = nullptr;  // X509
  std::string certPem_;
};

}  // namespace vantry::test
