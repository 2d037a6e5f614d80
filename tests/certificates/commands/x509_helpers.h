// Reading what the certificate commands wrote, with the library's own parsers rather than ours.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/run_cli.h"

namespace vantry::test {

struct X509Del {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyDel {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using CertPtr = std::unique_ptr<X509, X509Del>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyDel>;

inline CertPtr LoadCert(const std::string& path) {
  std::string pem = ReadFile(path);
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return CertPtr(cert);
}

inline KeyPtr LoadKey(const std::string& path) {
  std::string pem = ReadFile(path);
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return KeyPtr(key);
}

inline std::string Hex(const unsigned char* position, size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += digits[position[i] >> 4];
    out += digits[position[i] & 15];
  }
  return out;
}

inline std::string Hex(const ASN1_OCTET_STRING* s) {
  return s ? Hex(ASN1_STRING_get0_data(s), size_t(ASN1_STRING_length(s))) : "";
}

// Whether anything is at the path, a dangling link included.
inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The time_t of a broken-down UTC time.
inline std::time_t UtcTimeOf(std::tm* tm) {
#ifdef _WIN32
  return _mkgmtime(tm);
#else
  return timegm(tm);
#endif
}

// The key identifier written out the long way: SHA-256 over the modulus bytes followed by the
// exponent as four big-endian bytes (exact for exponents below 2^32).
inline std::string KeyIdOf(const EVP_PKEY* key) {
  BIGNUM* count = nullptr;
  BIGNUM* entry = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &count);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &entry);
  std::vector<unsigned char> bytes(size_t(BN_num_bytes(count)));
  BN_bn2bin(count, bytes.data());
  unsigned long exp = BN_get_word(entry);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(exp >> shift));
  BN_free(count);
  BN_free(entry);
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return Hex(digest, len);
}

inline std::string AuthorityKeyId(X509* cert) {
  return Hex(X509_get0_authority_key_id(cert));
}

inline std::string SubjectKeyId(X509* cert) {
  return Hex(X509_get0_subject_key_id(cert));
}

inline std::string NameText(const X509_NAME* name) {
  char buf[512];
  X509_NAME_oneline(name, buf, sizeof buf);
  return buf;
}

inline std::time_t TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  ASN1_TIME_to_tm(t, &tm);
  return UtcTimeOf(&tm);
}

inline bool HasExtension(X509* cert, int nid) { return X509_get_ext_by_NID(cert, nid, -1) >= 0; }

inline bool IsCritical(X509* cert, int nid) {
  int i = X509_get_ext_by_NID(cert, nid, -1);
  return i >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, i)) == 1;
}

}  // namespace vantry::test

namespace vantry::test {

// Runs with the local time zone fixed to UTC, so that calendar arithmetic can be checked on the
// certificate's own (UTC) times.
inline RunOptions InDir(const std::string& dir) {
  RunOptions o;
  o.cwd = dir;
  o.env["TZ"] = "UTC";
  return o;
}

inline std::time_t AddCalendarUtc(std::time_t text, int years, int days) {
  std::tm tm{};
  gmtime_r(&text, &tm);
  tm.tm_year += years;
  tm.tm_mday += days;
  return UtcTimeOf(&tm);
}

// The directory a certificate command made and its two files: permission bits and PEM labels.
inline void ExpectCertificateFiles(const std::string& dir, const std::string& cert, const std::string& key) {
  ExpectMode(dir, 0755);
  ExpectMode(dir + "/" + cert, 0444);
  ExpectMode(dir + "/" + key, 0400);
  std::string certPem = ReadFile(dir + "/" + cert);
  EXPECT_EQ(certPem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(certPem.find("-----END CERTIFICATE-----\n"), certPem.size() - 26) << "one block only";
  EXPECT_EQ(ReadFile(dir + "/" + key).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
}

}  // namespace vantry::test
