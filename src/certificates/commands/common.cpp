#include "certificates/commands/common.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>


#include "base/ip_literal.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "base/time.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/secure_file.h"

namespace vantry::certificates {

namespace {
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Frees what the library allocated for it; the key's bytes are wiped first.
struct SecretBytes {
  unsigned char* data = nullptr;
  size_t size = 0;
  ~SecretBytes() { OPENSSL_clear_free(data, size); }
};

// Wipes a text that held a private key when it goes out of scope.
struct SecretText {
  std::string text;
  ~SecretText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// A PEM block: the begin line, the Base64 text in lines of 64 characters, the end line.
Result<std::string> pemEncode(const char* type, const unsigned char* der, size_t size, bool secret) {
  BioPtr bio(BIO_new(secret ? BIO_s_secmem() : BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), type, "", der, long(size)) <= 0)
    return Status::Error(opensslError("PEM encoding failed"));
  char* data = nullptr;
  long count = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(count));
}

// The PKCS #1 form of the private key, the form create_node reads a CA key in.
Status encodePrivateKey(const EVP_PKEY* key, SecretText* pem) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  SecretBytes der;
  bool ok = ctx && OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 && OSSL_ENCODER_to_data(ctx, &der.data, &der.size) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) return Status::Error(opensslError("the private key could not be encoded"));
  auto encoded = pemEncode("RSA PRIVATE KEY", der.data, der.size, true);
  if (!encoded.ok()) return encoded.status();
  pem->text = std::move(encoded).value();
  return Status::Ok();
}

Result<std::string> encodeCertificate(const X509* cert) {
  unsigned char* der = nullptr;
  int count = i2d_X509(cert, &der);
  if (count <= 0) return Status::Error(opensslError("the certificate could not be encoded"));
  auto pem = pemEncode("CERTIFICATE", der, size_t(count), false);
  OPENSSL_free(der);
  return pem;
}

Status failed(const std::string& what) { return Status::Error(opensslError(what)); }

template <typename T, typename Free>
std::unique_ptr<T, Free> owned(T* p, Free free) {
  return std::unique_ptr<T, Free>(p, free);
}

Status addExtension(X509* cert, int nid, void* value, bool critical) {
  if (X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1)
    return failed(Format("the %s extension could not be added", OBJ_nid2sn(nid)));
  return Status::Ok();
}

ASN1_OCTET_STRING* octets(const std::vector<uint8_t>& bytes) {
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  if (octets && ASN1_OCTET_STRING_set(octets, bytes.data(), int(bytes.size())) != 1) {
    ASN1_OCTET_STRING_free(octets);
    return nullptr;
  }
  return octets;
}

Status addBasicConstraints(X509* cert, bool isCA) {
  auto bc = owned(BASIC_CONSTRAINTS_new(), BASIC_CONSTRAINTS_free);
  if (!bc) return failed("out of memory");
  bc->ca = isCA ? 0xFF : 0;
  if (isCA) {
    // Intermediate CAs below this one may exist, but nothing further down.
    bc->pathlen = ASN1_INTEGER_new();
    if (!bc->pathlen || ASN1_INTEGER_set(bc->pathlen, 1) != 1) return failed("out of memory");
  }
  return addExtension(cert, NID_basic_constraints, bc.get(), true);
}

Status addKeyUsage(X509* cert, std::initializer_list<int> bits) {
  auto usage = owned(ASN1_BIT_STRING_new(), ASN1_BIT_STRING_free);
  if (!usage) return failed("out of memory");
  for (int bit : bits)
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1) return failed("out of memory");
  return addExtension(cert, NID_key_usage, usage.get(), true);
}

Status addExtendedKeyUsage(X509* cert) {
  auto usage = owned(sk_ASN1_OBJECT_new_null(), [](STACK_OF(ASN1_OBJECT)* s) {
    sk_ASN1_OBJECT_pop_free(s, ASN1_OBJECT_free);
  });
  if (!usage) return failed("out of memory");
  for (int nid : {NID_client_auth, NID_server_auth})
    if (sk_ASN1_OBJECT_push(usage.get(), OBJ_nid2obj(nid)) <= 0) return failed("out of memory");
  return addExtension(cert, NID_ext_key_usage, usage.get(), false);
}

bool isIA5(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7F) return false;
  return true;
}

Status addSubjectAltNames(X509* cert, const CertificateTemplate& tmpl) {
  auto names = owned(sk_GENERAL_NAME_new_null(), [](GENERAL_NAMES* n) { GENERAL_NAMES_free(n); });
  if (!names) return failed("out of memory");
  auto push = [&](int type, ASN1_STRING* value) -> Status {
    GENERAL_NAME* gn = value ? GENERAL_NAME_new() : nullptr;
    if (!gn) {
      ASN1_STRING_free(value);
      return failed("out of memory");
    }
    GENERAL_NAME_set0_value(gn, type, value);
    if (sk_GENERAL_NAME_push(names.get(), gn) <= 0) {
      GENERAL_NAME_free(gn);
      return failed("out of memory");
    }
    return Status::Ok();
  };
  for (const auto& ip : tmpl.ipAddresses) {
    Status s = push(GEN_IPADD, octets(ip));
    if (!s.ok()) return s;
  }
  for (const auto& dns : tmpl.dnsNames) {
    // A DNS name is an IA5String; anything beyond ASCII would make the certificate malformed.
    if (!isIA5(dns)) return Status::Error(Format("%s cannot be encoded as an IA5String", Quote(dns).c_str()));
    ASN1_IA5STRING* value = ASN1_IA5STRING_new();
    if (value && ASN1_STRING_set(value, dns.data(), int(dns.size())) != 1) {
      ASN1_IA5STRING_free(value);
      value = nullptr;
    }
    Status s = push(GEN_DNS, value);
    if (!s.ok()) return s;
  }
  return addExtension(cert, NID_subject_alt_name, names.get(), false);
}

Status addKeyIdentifiers(X509* cert, const std::vector<uint8_t>& subjectKeyId,
                         const std::vector<uint8_t>& authorityKeyId) {
  auto ski = owned(octets(subjectKeyId), ASN1_OCTET_STRING_free);
  if (!ski) return failed("out of memory");
  Status status = addExtension(cert, NID_subject_key_identifier, ski.get(), false);
  if (!status.ok()) return status;
  auto aki = owned(AUTHORITY_KEYID_new(), AUTHORITY_KEYID_free);
  if (!aki || !(aki->keyid = octets(authorityKeyId))) return failed("out of memory");
  return addExtension(cert, NID_authority_key_identifier, aki.get(), false);
}

Result<X509Ptr> buildCertificate(const CertificateTemplate& tmpl, const BIGNUM* serial, EVP_PKEY* key,
                                 const std::vector<uint8_t>& keyId, const Issuer* issuer) {
  std::time_t now = std::time(nullptr);
  auto notAfter = addCalendar(now, tmpl.years, tmpl.days);
  if (!notAfter.ok()) return notAfter.status();

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())))
    return failed("the certificate could not be set up");

  X509_NAME* subject = X509_get_subject_name(cert.get());
  for (const auto& entry : tmpl.subject(serialHex(serial))) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry.value.data());
    if (X509_NAME_add_entry_by_NID(subject, entry.nid, V_ASN1_PRINTABLESTRING, bytes, int(entry.value.size()), -1,
                                   0) != 1)
      return failed("the subject could not be set");
  }
  // The issuer's name is copied as encoded, so that chain building matches it byte for byte.
  const X509_NAME* issuerName = issuer ? X509_get_subject_name(issuer->certificate) : subject;
  if (X509_set_issuer_name(cert.get(), issuerName) != 1) return failed("the issuer could not be set");
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), *notAfter))
    return failed("the validity period could not be set");
  if (X509_set_pubkey(cert.get(), key) != 1) return failed("the public key could not be set");

  Status outcome = addBasicConstraints(cert.get(), tmpl.isCA);
  if (outcome.ok()) {
    if (tmpl.isCA)
      outcome = addKeyUsage(cert.get(), {5, 6});  // keyCertSign, cRLSign
    else
      outcome = addKeyUsage(cert.get(), {0, 2});  // digitalSignature, keyEncipherment
  }
  if (outcome.ok() && !tmpl.isCA) outcome = addExtendedKeyUsage(cert.get());
  if (outcome.ok() && !tmpl.isCA) outcome = addSubjectAltNames(cert.get(), tmpl);
  if (outcome.ok()) outcome = addKeyIdentifiers(cert.get(), keyId, issuer ? issuer->keyId : keyId);
  if (!outcome.ok()) return outcome;

  EVP_PKEY* signer = issuer ? const_cast<EVP_PKEY*>(issuer->key) : key;
  if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return failed("signing failed");
  return cert;
}
}  // namespace

std::string opensslError(const std::string& fallback) {
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return fallback;
  char buf[256];
  ERR_error_string_n(first, buf, sizeof buf);
  return buf;
}

Result<BignumPtr> generateSerialNumber(int bits) {
  std::vector<unsigned char> bytes(size_t((bits + 7) / 8));
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
    return Status::Error(opensslError("the random source failed"));
  if (bits % 8) bytes[0] &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
  BignumPtr serial(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
  if (!serial) return Status::Error(opensslError("out of memory"));
  return serial;
}

std::string serialHex(const BIGNUM* serial) {
  char* hex = BN_bn2hex(serial);
  if (!hex) return "0";
  std::string out = ToLower(hex);
  OPENSSL_free(hex);
  size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<PkeyPtr> generateRSAKey(int bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BignumPtr exponent(BN_new());
  EVP_PKEY* key = nullptr;
  bool ok = ctx && exponent && BN_set_word(exponent.get(), RSA_F4) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent.get()) == 1 && EVP_PKEY_generate(ctx, &key) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    EVP_PKEY_free(key);
    return Status::Error(opensslError("key generation failed"));
  }
  return PkeyPtr(key);
}

std::vector<uint8_t> generateKeyIDFromRSAPublicKey(const BIGNUM* modulus, const BIGNUM* exponent) {
  BignumPtr value(BN_new());
  std::vector<uint8_t> id(32, 0);
  if (!value || BN_lshift(value.get(), modulus, 32) != 1 || BN_add(value.get(), value.get(), exponent) != 1)
    return id;
  std::vector<unsigned char> bytes(size_t(BN_num_bytes(value.get())));
  BN_bn2bin(value.get(), bytes.data());
  unsigned int count = 0;
  EVP_Digest(bytes.data(), bytes.size(), id.data(), &count, EVP_sha256(), nullptr);
  return id;
}

Result<std::vector<uint8_t>> keyIDOf(const EVP_PKEY* key) {
  BIGNUM* rawModulus = nullptr;
  BIGNUM* rawExponent = nullptr;
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &rawModulus) == 1 &&
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawExponent) == 1;
  BignumPtr modulus(rawModulus), exponent(rawExponent);
  if (!ok) return Status::Error(opensslError("the key is not an RSA key"));
  return generateKeyIDFromRSAPublicKey(modulus.get(), exponent.get());
}

Result<std::time_t> addCalendar(std::time_t from, int years, int64_t days) {
  // Beyond this the end would not fit the certificate's time format (the year 9999) anyway.
  constexpr int64_t kMaxDays = 3'660'000;
  const char* tooLate = "the validity period must end before the year 10000";
  if (days > kMaxDays || days < -kMaxDays) return Status::Error(tooLate);
  std::optional<CivilTime> local = platform::LocalFromUnix(int64_t(from));
  if (!local) return Status::Error(tooLate);
  local->year += years;
  local->day += days;
  std::optional<int64_t> result = platform::UnixFromLocal(*local);
  if (!result || UtcFromUnix(*result).year > 9999) return Status::Error(tooLate);
  return std::time_t(*result);
}

namespace {
// The first PEM block of the file: its bytes, or "error reading file" / "error decoding PEM data".
Status readFirstPemBlock(const std::string& path, SecretText* der) {
  SecretText text;
  platform::FileStatus read = platform::ReadFileContents(path, &text.text);
  if (!read.ok()) return Status::Error("error reading file: " + read.message);
  BioPtr bio(BIO_new_mem_buf(text.text.data(), int(text.text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  int ok = bio ? PEM_read_bio(bio.get(), &name, &header, &data, &len) : 0;
  ERR_clear_error();
  OPENSSL_free(name);
  OPENSSL_free(header);
  if (ok != 1) return Status::Error("error decoding PEM data from file: " + path);
  der->text.assign(reinterpret_cast<const char*>(data), size_t(len));
  OPENSSL_clear_free(data, size_t(len));
  return Status::Ok();
}
}  // namespace

Result<X509Ptr> readCertificateFromFile(const std::string& path) {
  SecretText der;
  Status status = readFirstPemBlock(path, &der);
  if (!status.ok()) return status;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.text.data());
  const unsigned char* end = cursor + der.text.size();
  X509Ptr cert(d2i_X509(nullptr, &cursor, long(der.text.size())));
  ERR_clear_error();
  if (!cert || cursor != end) return Status::Error("error parsing certificate from ASN.1 DER data in file: " + path);
  return cert;
}

namespace {
// An RSAPrivateKey structure: a sequence of integers, version then modulus. The library's decoder
// would also take a PKCS #8 wrapper (version, then an algorithm sequence), which the server
// cannot read.
bool isPkcs1Structure(const std::string& der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = cursor + der.size();
  long len = 0;
  int tag = 0, xclass = 0;
  int info = ASN1_get_object(&cursor, &len, &tag, &xclass, long(der.size()));
  if ((info & 0x80) || !(info & V_ASN1_CONSTRUCTED) || tag != V_ASN1_SEQUENCE || cursor + len != end) return false;
  for (int field = 0; field < 2; ++field) {
    info = ASN1_get_object(&cursor, &len, &tag, &xclass, long(end - cursor));
    if ((info & 0x80) || (info & V_ASN1_CONSTRUCTED) || tag != V_ASN1_INTEGER || xclass != V_ASN1_UNIVERSAL)
      return false;
    cursor += len;
  }
  return true;
}
}  // namespace

Result<PkeyPtr> readRSAKeyFromFile(const std::string& path) {
  SecretText der;
  Status status = readFirstPemBlock(path, &der);
  if (!status.ok()) return status;
  const std::string parseError = "error parsing RSA key from ASN.1 DER data in file: " + path;
  if (!isPkcs1Structure(der.text)) return Status::Error(parseError);
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* ctx =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.text.data());
  size_t left = der.text.size();
  bool ok = ctx && OSSL_DECODER_from_data(ctx, &cursor, &left) == 1;
  OSSL_DECODER_CTX_free(ctx);
  ERR_clear_error();
  PkeyPtr owned(key);
  if (!ok || !owned || left != 0 || !EVP_PKEY_is_a(owned.get(), "RSA")) return Status::Error(parseError);
  return owned;
}

Result<std::vector<std::vector<uint8_t>>> parseIPAddresses(const std::string& text) {
  std::vector<std::vector<uint8_t>> out;
  if (text.empty()) return out;
  for (const auto& element : Split(text, ",")) {
    auto ip = ParseIpLiteral(element);
    if (!ip) return Status::Error("Invalid IP address: " + element);
    out.push_back(std::move(*ip));
  }
  return out;
}

bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // A wildcard stands for exactly one label, the first, so the rest must be a name of its own.
  if (name.starts_with("*.")) name.remove_prefix(2);
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ldh = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ldh || ++label > 63) return false;
  }
  return label > 0;
}

Result<std::vector<std::string>> parseDNSNames(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (auto& element : Split(text, ",")) {
    if (element.empty()) return Status::Error("Invalid DNS name: the list " + Quote(text) + " has an empty item");
    // Every name lands in the certificate as it is, so only a host name may pass.
    if (!isHostName(element)) return Status::Error("Invalid DNS name: " + element);
    out.push_back(std::move(element));
  }
  return out;
}

Result<std::string> getOutputDirectory() {
  for (int n = 1; n <= 100; ++n) {
    std::string name = "node" + std::to_string(n);
    // A dangling symbolic link counts as taken: creating the directory would fail on it.
    auto st = platform::StatEntry(name, false);
    if (st.ok() && st->kind == platform::EntryKind::Missing) return name;
  }
  return Status::Error("could not obtain a proper name for output directory");
}

Status generateCertificate(const CertificateTemplate& tmpl, const Issuer* issuer, const CertificateFiles& files) {
  auto serial = generateSerialNumber(128);
  if (!serial.ok()) return Status::Error("could not generate 128-bit serial number: " + serial.message());
  auto key = generateRSAKey(tmpl.keyBits);
  if (!key.ok()) return Status::Error("could not generate RSA private key: " + key.message());

  auto generated = [&]() -> Result<X509Ptr> {
    // A certificate signed by a key that is not the CA's would never verify.
    if (issuer && EVP_PKEY_eq(X509_get0_pubkey(issuer->certificate), issuer->key) != 1)
      return Status::Error("the CA key does not belong to the CA certificate");
    auto keyId = keyIDOf(key->get());
    if (!keyId.ok()) return keyId.status();
    return buildCertificate(tmpl, serial->get(), key->get(), *keyId, issuer);
  }();
  if (!generated.ok()) return Status::Error("could not generate certificate: " + generated.message());

  SecretText keyPem;
  Status keyEncoded = encodePrivateKey(key->get(), &keyPem);
  if (!keyEncoded.ok()) return Status::Error("could not encode certificate to PEM format: " + keyEncoded.message());
  auto certPem = encodeCertificate(generated->get());
  if (!certPem.ok()) return Status::Error("could not encode certificate to PEM format: " + certPem.message());

  platform::FileStatus made = platform::MakeDirectory(files.directory, 0755);
  if (made.AlreadyExists())
    return Status::Error(
        Format("output directory: %s already exists. please delete it and try again", files.directory.c_str()));
  if (!made.ok())
    return Status::Error(Format("could not create directory %s: %s", files.directory.c_str(), made.message.c_str()));

  // Created exclusively inside the new directory: the key file is 0400 from its first instant.
  auto write = [&](const std::string& name, const std::string& content, unsigned mode, const std::string& what) {
    platform::FileStatus w = platform::WriteFileWithMode(path::join(files.directory, name), content, mode,
                                                         platform::CreateMode::Exclusive);
    if (w.ok()) return Status::Ok();
    return Status::Error("error writing " + what + " to " + name + ": " + w.message);
  };
  Status outcome = write(files.certificateName, *certPem, 0444, files.certificateWhat);
  if (!outcome.ok()) return outcome;
  return write(files.keyName, keyPem.text, 0400, files.keyWhat);
}

}  // namespace vantry::certificates
