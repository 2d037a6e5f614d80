// The PEM text of a certificate or a private key the tests made with OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

namespace vantry::test {

namespace pem_detail {
template <typename Write>
std::string written(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long count = BIO_get_mem_data(bio, &data);
  std::string pem(data, size_t(count));
  BIO_free(bio);
  return pem;
}
}  // namespace pem_detail

inline std::string PemOf(X509* cert) {
  return pem_detail::written([cert](BIO* bio) { PEM_write_bio_X509(bio, cert); });
}

// Unencrypted, PKCS #8.
inline std::string PemOf(EVP_PKEY* key) {
  return pem_detail::written(
      [key](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace vantry::test
