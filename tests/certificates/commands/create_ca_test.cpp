/*
 * Runs the create_ca command through RunCli and checks its exit code, its exact output and the
 * files it leaves. The tests that write files work in a temporary directory of their own, so the
 * default ./ca is free at the start. The first test reads the certificate and key back with
 * OpenSSL and compares them field by field. The later ones cover repeated runs, -days, refused
 * options and directories, and the help texts.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "support/run_cli.h"
#include "x509_helpers.h"

namespace vantry::test {
namespace {

const char* kCreated = "A CA certificate & key file have been generated in the '%s' directory";

// Fills the directory into kCreated exactly as the command prints it, so the default is "./ca" and
// not an absolute path. snprintf cuts text that does not fit in buf.
std::string created(const std::string& dir) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kCreated, dir.c_str());
  return Colored(buf, 34) + "\n";
}

TEST(CreateCA, WritesASelfSignedRootWithEveryValueOfItsTemplate) {
  std::string dir = MakeTempDir();
  auto result = RunCli({"certificates", "create_ca"}, InDir(dir));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, created("./ca"));
  EXPECT_EQ(result.err, "");

  ExpectCertificateFiles(dir + "/ca", "ca.crt", "ca.key");

  CertPtr cert = LoadCert(dir + "/ca/ca.crt");
  KeyPtr key = LoadKey(dir + "/ca/ca.key");
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

  // Passing nullptr makes OpenSSL allocate the number, so the test has to free it. The hex string
  // from BN_bn2hex is a separate allocation.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_FALSE(BN_is_negative(serial));
  char* hex = BN_bn2hex(serial);
  std::string serialHex = hex;
  OPENSSL_free(hex);
  BN_free(serial);
  // BN_bn2hex writes upper case and whole bytes, while the common name holds lower case without
  // leading zeros: "0A3F" has to become "a3f" before the comparison.
  for (auto& c : serialHex) c = char(std::tolower(c));
  serialHex.erase(0, serialHex.find_first_not_of('0'));

  EXPECT_EQ(NameText(X509_get_subject_name(cert.get())), "/C=UK/O=Vantry Ltd/CN=VantryDB CA " + serialHex);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);

  std::time_t notBefore = TimeOf(X509_get0_notBefore(cert.get()));
  // The start may lie up to two minutes either side of the test's clock.
  EXPECT_LE(std::abs(std::time(nullptr) - notBefore), 120);
  // The end is counted in calendar years from the certificate's own start. 5 * 365 = 1825 days
  // would miss the leap days in between.
  EXPECT_EQ(TimeOf(X509_get0_notAfter(cert.get())), AddCalendarUtc(notBefore, 5, 0));

  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  // A null pointer tells OpenSSL to allocate the exponent, which is freed below.
  BIGNUM* entry = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &entry);
  EXPECT_EQ(BN_get_word(entry), 65537u);
  BN_free(entry);
  // A match is exactly 1; zero and negative results both mean that the keys were not found equal.
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()), 1) << "the key is the certificate's";

  uint32_t flags = X509_get_extension_flags(cert.get());
  EXPECT_TRUE(flags & EXFLAG_CA);
  // A path length of 1 lets one intermediate CA stand between this root and an end certificate.
  EXPECT_EQ(X509_get_pathlen(cert.get()), 1);
  EXPECT_TRUE(IsCritical(cert.get(), NID_basic_constraints));
  // Compared for equality, not as a mask, so an extra usage bit fails as well as a missing one.
  EXPECT_EQ(X509_get_key_usage(cert.get()), uint32_t(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_FALSE(HasExtension(cert.get(), NID_ext_key_usage));
  EXPECT_FALSE(HasExtension(cert.get(), NID_subject_alt_name));

  // The root is its own issuer, so both identifiers must come from the same key.
  EXPECT_EQ(SubjectKeyId(cert.get()), KeyIdOf(key.get()));
  EXPECT_EQ(AuthorityKeyId(cert.get()), KeyIdOf(key.get()));

  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  // This checks the signature alone; the next line checks that names and extensions let the
  // certificate be its own issuer.
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
  EXPECT_TRUE(X509_check_issued(cert.get(), cert.get()) == X509_V_OK);
}

TEST(CreateCA, SerialNumbersAndKeysDifferBetweenRuns) {
  std::string dir = MakeTempDir();
  ASSERT_EQ(RunCli({"certificates", "create_ca", "-out", "a"}, InDir(dir)).exitCode, 0);
  // The second run needs another -out, because an existing output directory is refused.
  ASSERT_EQ(RunCli({"certificates", "create_ca", "-out", "b"}, InDir(dir)).exitCode, 0);
  CertPtr first = LoadCert(dir + "/a/ca.crt"), bytes = LoadCert(dir + "/b/ca.crt");
  ASSERT_TRUE(first && bytes);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first.get()), X509_get0_serialNumber(bytes.get())), 0);
  EXPECT_NE(ReadFile(dir + "/a/ca.key"), ReadFile(dir + "/b/ca.key"));
}

TEST(CreateCA, DaysSetTheValidityAndZeroMeansFiveYears) {
  // years and plusDays are the expected distance from the start. 400 stays 400 days and is not
  // turned into a year and a rest.
  struct Case {
    std::string days;
    int years, plusDays;
  } cases[] = {{"0", 5, 0}, {"1", 0, 1}, {"400", 0, 400}};
  for (const auto& c : cases) {
    // A new directory for each case, since every run writes to ./ca.
    std::string dir = MakeTempDir();
    auto r = RunCli({"certificates", "create_ca", "-days", c.days}, InDir(dir));
    ASSERT_EQ(r.exitCode, 0) << c.days << r.err;
    CertPtr cert = LoadCert(dir + "/ca/ca.crt");
    ASSERT_TRUE(cert) << c.days;
    std::time_t notBefore = TimeOf(X509_get0_notBefore(cert.get()));
    EXPECT_EQ(TimeOf(X509_get0_notAfter(cert.get())), AddCalendarUtc(notBefore, c.years, c.plusDays)) << c.days;
  }
}

TEST(CreateCA, NegativeDaysAreAnOptionErrorWithExitOneAndNothingWritten) {
  std::string dir = MakeTempDir();
  auto result = RunCli({"certificates", "create_ca", "-days", "-1"}, InDir(dir));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // Option errors are gathered into a counted list. Its blank line lies inside the coloured text,
  // and one more newline follows outside it.
  EXPECT_EQ(result.err, Colored("1 error occurred:\n\t* days must be positive\n\n") + "\n");
  EXPECT_FALSE(Exists(dir + "/ca"));
}

TEST(CreateCA, AnExistingDirectoryIsReportedAndLeftAloneWithExitOne) {
  std::string dir = MakeTempDir();
  ASSERT_EQ(RunCli({"certificates", "create_ca"}, InDir(dir)).exitCode, 0);
  // Both files are kept from the first run, so a rewrite with a new key or serial would show up
  // below.
  std::string cert = ReadFile(dir + "/ca/ca.crt"), key = ReadFile(dir + "/ca/ca.key");

  auto result = RunCli({"certificates", "create_ca"}, InDir(dir));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, Colored("output directory: ./ca already exists. please delete it and try again") + "\n");
  EXPECT_EQ(ReadFile(dir + "/ca/ca.crt"), cert);
  EXPECT_EQ(ReadFile(dir + "/ca/ca.key"), key);
}

TEST(CreateCA, ADirectoryThatCannotBeMadeIsReportedWithExitOne) {
  std::string dir = MakeTempDir();
  // A plain file as the parent makes mkdir fail differently from a missing parent. The missing
  // case also shows that parents are not created.
  WriteFile(dir + "/file", "x");
  struct Case {
    std::string out, err;
  } cases[] = {
      {"missing/ca", "could not create directory missing/ca: mkdir missing/ca: no such file or directory"},
      {"file/ca", "could not create directory file/ca: mkdir file/ca: not a directory"},
  };
  for (const auto& c : cases) {
    auto r = RunCli({"certificates", "create_ca", "-out", c.out}, InDir(dir));
    EXPECT_EQ(r.exitCode, 1) << c.out;
    EXPECT_EQ(r.out, "") << c.out;
    EXPECT_EQ(r.err, Colored(c.err) + "\n");
  }
}

TEST(CreateCA, HelpTextsOfTheGroup) {
  // Help goes to standard output, yet the exit code is 1.
  auto result = RunCli({"certificates", "create_ca", "--help"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, Colored("Usage: create_ca [options]\n"
                           "  Generate a root/CA TLS certificate to be used with VantryDB\n"
                           "Options:\n"
                           "  -days                       The validity period of the certificate in days (default: 5 years)\n"
                           "  -out                        The output directory (default: ./ca)") +
                       "\n");
  result = RunCli({"certificates", "create_node", "-h"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(
      result.out,
      Colored("Usage: create_node [options]\n"
              "  Generate a node/server TLS certificate to be used with VantryDB\n"
              "Options:\n"
              "  -ca-certificate             The path to the CA certificate file (default: ./ca/ca.crt)\n"
              "  -ca-key                     The path to the CA key file (default: ./ca/ca.key)\n"
              "  -days                       The validity period of the certificates in days (default: 1 year)\n"
              "  -out                        The output directory (default: ./nodeX where X is an auto-generated number)\n"
              "  -ip-addresses               Comma-separated list of IP addresses of the node\n"
              "  -dns-names                  Comma-separated list of DNS names of the node\n"
              "\n"
              "  At least one IP address or DNS name needs to be specified") +
          "\n");
}

}  // namespace
}  // namespace vantry::test
