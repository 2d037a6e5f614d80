// On Windows the server's certificate is checked against the system's certificate store: a
// certificate the user's store trusts is accepted without -insecure, any other is refused.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/run_cli.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace vantry::test;

namespace {

// The PEM certificate as DER bytes.
std::string derOf(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* der = nullptr;
  int n = cert ? i2d_X509(cert, &der) : 0;
  std::string out(reinterpret_cast<char*>(der), size_t(n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// The certificate in the current user's trusted roots for as long as this object lives. The store
// is closed after each change, which is when the system writes it down for other processes.
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::string& pem) : der_(derOf(pem)) {
    HCERTSTORE store = open();
    if (!store) return;
    added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes(), DWORD(der_.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
  }
  ~TrustedRoot() {
    HCERTSTORE store = open();
    if (!store) return;
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, bytes(), DWORD(der_.size()));
    PCCERT_CONTEXT found =
        mine ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr) : nullptr;
    if (found) CertDeleteCertificateFromStore(found);
    if (mine) CertFreeCertificateContext(mine);
    CertCloseStore(store, 0);
  }
  bool Added() const { return added_; }

  // Wine fills the root store from the host's certificate file the first time a process opens
  // it, and closes that file twice: a descriptor that another thread opened in between goes with
  // it, and that thread dies ("wine client error: sendmsg: Bad file descriptor"; a test server's
  // thread, so the tool could not connect). Opened once while the test has no other thread, the
  // store is filled before any server starts.
  static void FillBeforeAnyThread() {
    if (HCERTSTORE store = open()) CertCloseStore(store, 0);
  }

 private:
  static HCERTSTORE open() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  }
  const BYTE* bytes() const { return reinterpret_cast<const BYTE*>(der_.data()); }
  std::string der_;
  bool added_ = false;
};

TEST(SystemCertificateStore, AServerTheStoreTrustsIsAcceptedAndNoOther) {
  // Windows itself asks the user before a root joins the store; Wine does not.
  if (!UnderWine()) GTEST_SKIP() << "adding a trusted root needs the user's consent on Windows";
  TrustedRoot::FillBeforeAnyThread();
  FakeServer trusted(FakeServer::Tls::On), unknown(FakeServer::Tls::On);
  trusted.On("POST", "/admin/shutdown", {200, ""});
  unknown.On("POST", "/admin/shutdown", {200, ""});
  TrustedRoot root(trusted.CertificatePem());
  ASSERT_TRUE(root.Added());

  auto r = RunCli({"-serverurl", trusted.Url(), "admin", "shutdown"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(MaskLogDates(r.err), "<date> [info] shutdown request issued successfully\n");
  EXPECT_EQ(trusted.Requests().size(), 1u);

  r = RunCli({"-serverurl", unknown.Url(), "admin", "shutdown"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("\x1b[0;0m[error] failed to issue shutdown request. details: ", 0), 0u) << r.err;
  EXPECT_TRUE(unknown.Requests().empty());
}

}  // namespace
#endif
