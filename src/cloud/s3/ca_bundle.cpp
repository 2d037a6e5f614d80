#include "cloud/s3/ca_bundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cloud/s3/shared_config.h"
#include "platform/files.h"

namespace vantry::s3 {

namespace {

// A bundle of every public root is about 200 KiB.
constexpr size_t kMaxBundle = size_t(16) << 20;

int certificateCount(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio) return 0;
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  // The loop ends on the error of reading past the last certificate.
  ERR_clear_error();
  BIO_free(bio);
  return n;
}

}  // namespace

Result<std::string> ReadCaBundle(const std::string& path) {
  auto fail = [&](const std::string& why) { return Status::Error("the CA bundle " + path + " " + why); };
  auto file = platform::File::OpenRead(path);
  if (!file.ok()) return Status::Error("cannot read the CA bundle: " + file.message());
  std::string pem;
  char buffer[65536];
  while (true) {
    auto n = file->Read(buffer, sizeof buffer);
    if (!n.ok()) return Status::Error("cannot read the CA bundle: " + n.message());
    if (*n == 0) break;
    if (pem.size() + *n > kMaxBundle) return fail("is larger than 16 MiB");
    pem.append(buffer, *n);
  }
  if (pem.find_first_not_of(" \t\r\n") == std::string::npos) return fail("is empty");
  if (certificateCount(pem) == 0) return fail("holds no PEM certificate");
  return pem;
}

Result<std::string> LoadCaBundle(const EnvLookup& env) {
  std::string path = env("AWS_CA_BUNDLE");
  if (path.empty()) path = LoadSharedConfig(env).Selected("ca_bundle");
  if (path.empty()) return std::string();
  return ReadCaBundle(path);
}

}  // namespace vantry::s3
