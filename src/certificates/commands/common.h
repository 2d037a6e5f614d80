// What create_ca and create_node share: the random serial, RSA keys and their key identifiers, the
// validity period, reading the CA's files, the address lists, and building, signing and writing a
// certificate with its key.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry::certificates {

struct BignumFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

constexpr int kKeyBits = 2048;

// The text of the library's most recent error (its queue is cleared), or the fallback.
std::string opensslError(const std::string& fallback);

// A uniformly random integer below 2^bits from the cryptographic random source.
Result<BignumPtr> generateSerialNumber(int bits);
// The serial number in lower-case hexadecimal without leading zeros.
std::string serialHex(const BIGNUM* serial);

// A new RSA key of the given size with public exponent 65537.
Result<PkeyPtr> generateRSAKey(int bits);
// SHA-256 of the big-endian bytes, without leading zeros, of modulus * 2^32 + exponent.
std::vector<uint8_t> generateKeyIDFromRSAPublicKey(const BIGNUM* modulus, const BIGNUM* exponent);
// The same for the public half of an RSA key.
Result<std::vector<uint8_t>> keyIDOf(const EVP_PKEY* key);

// The moment a number of calendar years and days after `from`, counted on the local date and
// keeping the local time of day (29 February plus one year is 1 March).
Result<std::time_t> addCalendar(std::time_t from, int years, int64_t days);

// The certificate in the first PEM block of the file, whatever the block's type.
Result<X509Ptr> readCertificateFromFile(const std::string& path);
// The PKCS #1 RSA private key in the first PEM block of the file.
Result<PkeyPtr> readRSAKeyFromFile(const std::string& path);

// The comma-separated elements taken as they stand; an empty text gives an empty list.
// Addresses come back as their 4 or 16 bytes; the first one that is not an address fails with
// "Invalid IP address: %s".
Result<std::vector<std::vector<uint8_t>>> parseIPAddresses(const std::string& text);
// Names must be host names (isHostName); the first one that is not fails with
// "Invalid DNS name: %s", an empty item with its own message naming the list.
Result<std::vector<std::string>> parseDNSNames(const std::string& text);

// Labels of 1 to 63 letters, digits and hyphens joined by dots, at most 253 characters in all;
// the first label may be the wildcard "*".
bool isHostName(std::string_view name);

// "node1" to "node100": the first name nothing in the working directory has.
Result<std::string> getOutputDirectory();

struct NameEntry {
  int nid;
  std::string value;
};

// The values in which a CA and a node certificate differ.
struct CertificateTemplate {
  bool isCA = false;
  int keyBits = kKeyBits;
  // The subject's attributes, most significant first, given the new serial number in hexadecimal.
  std::function<std::vector<NameEntry>(const std::string& serialHex)> subject;
  int years = 0;
  int64_t days = 0;
  std::vector<std::vector<uint8_t>> ipAddresses;
  std::vector<std::string> dnsNames;
};

// Where the files go and how their failures are worded.
struct CertificateFiles {
  std::string directory;
  std::string certificateName;
  std::string keyName;
  // What the failure messages call the two files, as in "error writing <what> to <name>: <error>".
  std::string certificateWhat;
  std::string keyWhat;
};

// Issuer for a signed certificate: its name and key, and the authority key identifier to put
// into what it signs. Without an issuer the certificate signs itself.
struct Issuer {
  const X509* certificate;
  const EVP_PKEY* key;
  std::vector<uint8_t> keyId;
};

// Makes the key and the certificate, then creates the directory (one level; it must not exist)
// and writes the certificate (0444) and the key (0400). Nothing touches the disk before every
// value has been made.
Status generateCertificate(const CertificateTemplate& tmpl, const Issuer* issuer,
                           const CertificateFiles& files);

}  // namespace vantry::certificates
