/*
 * Finds the PEM bundle to trust and returns its text once at least one certificate in it has
 * parsed. LoadCaBundle settles the path and ReadCaBundle reads and checks the file. Empty text
 * with an ok status means that no bundle was named, since a named file without content is an
 * error.
 */
#include "cloud/s3/ca_bundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cloud/s3/chain_file.h"
#include "cloud/s3/shared_config.h"

namespace vantry::s3 {

namespace {

int certificateCount(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio) return 0;
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  // The loop ends on the error of reading past the last certificate.
  ERR_clear_error();
  BIO_free(bio);
  return count;
}

}  // namespace

Result<std::string> ReadCaBundle(const std::string& path) {
  auto fail = [&](const std::string& why) { return Status::Error("the CA bundle " + path + " " + why); };
  auto read = ReadChainFile(path, "CA bundle", kMaxCaBundleBytes);
  if (!read.ok()) return read.status();
  std::string pem = std::move(read).value();
  if (pem.find_first_not_of(" \t\r\n") == std::string::npos) return fail("is empty");
  if (certificateCount(pem) == 0) return fail("holds no PEM certificate");
  return pem;
}

Result<std::string> LoadCaBundle(const EnvLookup& env) {
  std::string path = env("AWS_CA_BUNDLE");
  // The shared config is loaded only when the variable gives no path, so its errors cannot affect
  // a bundle named there.
  if (path.empty()) {
    auto shared = LoadSharedConfig(env);
    if (!shared.ok()) return shared.status();
    path = shared->Selected("ca_bundle");
  }
  if (path.empty()) return std::string();
  return ReadCaBundle(path);
}

}  // namespace vantry::s3
