/*
 * Tests the create_node command, which signs a node certificate with an existing CA. The suite
 * makes one CA, and each test works on a copy of it in its own directory, so files it adds or
 * breaks do not reach the others. Results are judged in three ways: by reading the certificate's
 * fields, by verifying the chain with OpenSSL, and by real TLS handshakes between two threads. The
 * remaining tests cover directory naming, validity, the CA files that are accepted, and a long
 * table of failures that must leave the directory unchanged.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <thread>

#include "support/fake_server.h"
#include "support/run_cli.h"
#include "x509_helpers.h"

namespace vantry::test {
namespace {

// Unlike the message of create_ca, this one ends with a full stop inside the coloured text.
std::string nodeCreated(const std::string& dir) {
  return Colored("A node certificate & key file have been generated in the '" + dir + "' directory.", 34) + "\n";
}

// One CA for the whole suite: making RSA keys is the slow part of these tests.
class CreateNode : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. caDir_ has to be set here, because caCert, caKey
  // and workDir all dereference it.
  static void SetUpTestSuite() {
    caDir_ = new std::string(MakeTempDir("vantry-ca"));
    auto r = RunCli({"certificates", "create_ca"}, InDir(*caDir_));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static std::string caCert() { return *caDir_ + "/ca/ca.crt"; }
  static std::string caKey() { return *caDir_ + "/ca/ca.key"; }

  // A working directory holding a copy of the CA at the default paths ./ca/ca.crt and ./ca/ca.key.
  std::string workDir() {
    std::string dir = MakeTempDir();
    // Copying a directory to a path that does not exist creates it and copies the files directly
    // inside, which is enough for the flat ca directory.
    std::filesystem::copy(*caDir_ + "/ca", dir + "/ca");
    return dir;
  }

  static std::string* caDir_;
};
std::string* CreateNode::caDir_ = nullptr;

std::vector<std::string> sanList(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // The pointer is null when the certificate has no such extension; the loop is then skipped and
  // the list stays empty.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      // Built from pointer and length, because an ASN.1 string may contain zero bytes that would
      // cut a C string short.
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                                         size_t(ASN1_STRING_length(gn->d.dNSName))));
    } else if (gn->type == GEN_IPADD) {
      out.push_back("IP:" + Hex(gn->d.iPAddress));
    } else {
      // Other kinds are recorded and not dropped, so an unexpected entry makes the comparison
      // fail.
      out.push_back("other");
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Returns the usages as NIDs in certificate order, or an empty list if the extension is absent.
std::vector<int> extendedKeyUsages(X509* cert) {
  std::vector<int> out;
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku); ++i) out.push_back(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)));
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return out;
}

// Verifies the chain with a store that holds only the CA, for the given purpose.
int verifyAgainst(X509* cert, X509* ca, int purpose) {
  X509_STORE* store = X509_STORE_new();
  // The store takes a reference of its own, so the caller still owns ca.
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // The last argument would hold untrusted intermediates. With none given, the certificate must
  // chain straight to the CA in the store.
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  // With a purpose set, verification also checks that the key usages and extended key usages allow
  // that role.
  X509_STORE_CTX_set_purpose(ctx, purpose);
  int ok = X509_verify_cert(ctx);
  // X509_verify_cert may return a negative value as well as 0, so just 1 counts as success. The
  // reason is read before the context is freed.
  int err = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  // The context points into the store, so it goes first.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return err;
}

TEST_F(CreateNode, SignsANodeCertificateThatTheCAVerifies) {
  std::string dir = workDir();
  // Mixes IPv4, IPv6, a plain name, a dotted name and a wildcard; the expected list further down
  // has all five.
  auto result = RunCli({"certificates", "create_node", "-ip-addresses", "127.0.0.1,::1", "-dns-names",
                   "localhost,node.example,*.node-1.example"},
                  InDir(dir));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, nodeCreated("node1"));
  EXPECT_EQ(result.err, "");
  ExpectCertificateFiles(dir + "/node1", "node1.crt", "node1.key");

  CertPtr cert = LoadCert(dir + "/node1/node1.crt");
  KeyPtr key = LoadKey(dir + "/node1/node1.key");
  CertPtr ca = LoadCert(caCert());
  KeyPtr caPrivate = LoadKey(caKey());
  ASSERT_TRUE(cert && key && ca && caPrivate);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
  // The node's serial must be its own, since issuer and serial together identify a certificate.
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(ca.get())), 0);
  EXPECT_EQ(NameText(X509_get_subject_name(cert.get())), "/CN=vantrydb-node");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(ca.get())), 0);

  std::time_t notBefore = TimeOf(X509_get0_notBefore(cert.get()));
  EXPECT_LE(std::abs(std::time(nullptr) - notBefore), 120);
  // The default for a node is one calendar year, against five for the CA.
  EXPECT_EQ(TimeOf(X509_get0_notAfter(cert.get())), AddCalendarUtc(notBefore, 1, 0));

  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()), 1);
  EXPECT_NE(EVP_PKEY_eq(key.get(), caPrivate.get()), 1) << "the node has a key of its own";

  // The node must not be able to sign certificates, but the basic constraints extension is still
  // expected to be present.
  EXPECT_FALSE(X509_get_extension_flags(cert.get()) & EXFLAG_CA);
  EXPECT_TRUE(HasExtension(cert.get(), NID_basic_constraints));
  // An exact match: a further bit, such as certificate signing, would fail here.
  EXPECT_EQ(X509_get_key_usage(cert.get()), uint32_t(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  // The order counts as well: client authentication comes before server authentication.
  EXPECT_EQ(extendedKeyUsages(cert.get()), (std::vector<int>{NID_client_auth, NID_server_auth}));
  // Addresses come before names, each group in the order of the command line. ::1 is fifteen zero
  // bytes and a one, so 31 zeros and "1" in hex.
  EXPECT_EQ(sanList(cert.get()), (std::vector<std::string>{"IP:7f000001", "IP:00000000000000000000000000000001",
                                                           "DNS:localhost", "DNS:node.example",
                                                           "DNS:*.node-1.example"}));
  EXPECT_EQ(SubjectKeyId(cert.get()), KeyIdOf(key.get()));
  // The authority key identifier has to repeat the CA's subject key identifier, which links the
  // two when a chain is built.
  EXPECT_EQ(AuthorityKeyId(cert.get()), SubjectKeyId(ca.get()));
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);

  EXPECT_EQ(verifyAgainst(cert.get(), ca.get(), X509_PURPOSE_SSL_SERVER), X509_V_OK);
  EXPECT_EQ(verifyAgainst(cert.get(), ca.get(), X509_PURPOSE_SSL_CLIENT), X509_V_OK);

#ifndef _WIN32
  // The openssl tool agrees, as an operator would check it (on Linux, where it is at hand).
  auto tool = RunCli({"-c", "openssl verify -CAfile ca/ca.crt node1/node1.crt"},
                     [&] {
                       // Reuses the runner with its binary replaced by the shell, so the relative
                       // paths in the command resolve inside dir.
                       RunOptions o = InDir(dir);
                       o.binary = "/bin/sh";
                       return o;
                     }());
  // A shell exits with 127 when it cannot find the command, so a machine without the openssl tool
  // skips this check.
  if (tool.exitCode != 127) {
    EXPECT_EQ(tool.out, "node1/node1.crt: OK\n") << tool.err;
  }
#endif
}

// The outcome of one end of a handshake. ok stays false until that end has finished its part of
// the exchange, and error holds text for the failure message.
struct TlsSide {
  bool ok = false;
  std::string error;
};

// Joins the oldest queued OpenSSL error and, if certificate verification failed, the reason for
// it. The queue belongs to the calling thread, so this must run on the thread where the call
// failed.
std::string sslError(SSL* ssl) {
  long verify = SSL_get_verify_result(ssl);
  unsigned long entry = ERR_get_error();
  char buf[256] = "";
  if (entry) ERR_error_string_n(entry, buf, sizeof buf);
  // Drops what is left in the queue, or a later handshake on this thread could report an old
  // error.
  ERR_clear_error();
  return std::string(buf) + (verify != X509_V_OK ? std::string(" / ") + X509_verify_cert_error_string(verify) : "");
}

// A TLS handshake over a socket pair: the server presents the node's certificate and, for mutual
// authentication, asks the client for one too; the client trusts only the given CA file and
// checks the server's name or address. The server sends one message that the client reads.
std::pair<TlsSide, TlsSide> handshake(const std::string& ca, const std::string& cert, const std::string& key,
                                      const std::string& ip, const std::string& host, bool mutual) {
  // fds[0] is the server's end and fds[1] the client's.
  SocketFd fds[2];
  // Without a socket pair both sides come back with ok false and no error text.
  if (!ConnectedPair(fds)) return {};
  TlsSide server, client;
  // Both ends block while they wait for each other, so the server needs a thread of its own. It
  // fills server by reference, which is safe to read after the join below.
  std::thread serverThread([&] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
    if (mutual) {
      SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
      // SSL_VERIFY_PEER alone would let a client without a certificate through; the second flag
      // makes that a failure.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      // The client's certificate must be fit for client authentication.
      SSL_CTX_set_purpose(ctx, X509_PURPOSE_SSL_CLIENT);
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, int(fds[0]));
    if (SSL_accept(ssl) == 1) {
      server.ok = SSL_write(ssl, "hello", 5) == 5;
    } else {
      server.error = sslError(ssl);
    }
    // Ends the connection so that a client still waiting in a read returns. The descriptor itself
    // stays open, because SSL_set_fd leaves closing to the caller.
    ShutdownSocket(fds[0]);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  });
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The client presents the same node certificate, which works because it carries both the client
  // and the server usage.
  if (mutual) {
    SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
  }
  SSL* ssl = SSL_new(ctx);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An empty ip or host sets no check of that kind. A given one is compared during the handshake,
  // so a mismatch makes SSL_connect fail.
  if (!ip.empty()) X509_VERIFY_PARAM_set1_ip_asc(param, ip.c_str());
  if (!host.empty()) SSL_set1_host(ssl, host.c_str());
  SSL_set_fd(ssl, int(fds[1]));
  char buf[16] = {};
  // Reading the message matters for mutual authentication: in TLS 1.3 SSL_connect can succeed
  // before the server has judged the client's certificate, so the greeting is what shows that the
  // server accepted it.
  if (SSL_connect(ssl) == 1 && SSL_read(ssl, buf, sizeof buf) == 5 && std::string(buf, 5) == "hello") client.ok = true;
  else client.error = sslError(ssl);
  // Must come before the join. If the client gave up early, the server may still be waiting for
  // data, and this lets it see the end of the connection.
  ShutdownSocket(fds[1]);
  serverThread.join();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // The sockets are closed last, when neither thread nor SSL object uses them any more.
  CloseSocket(fds[0]);
  CloseSocket(fds[1]);
  return {server, client};
}

TEST_F(CreateNode, ATlsClientTrustingOnlyTheCAAcceptsTheNodeForItsAddressesAndNames) {
  std::string dir = workDir();
  // With -out the files are called node.crt and node.key whatever the directory's name, hence the
  // paths below.
  ASSERT_EQ(RunCli({"certificates", "create_node", "-ip-addresses", "127.0.0.1,::1", "-dns-names", "node.example",
                    "-out", "n"},
                   InDir(dir))
                .exitCode,
            0);
  std::string ca = dir + "/ca/ca.crt", cert = dir + "/n/node.crt", key = dir + "/n/node.key";
  // Each case sets either ip or host and leaves the other empty, so one kind of check is tried at
  // a time.
  struct Case {
    std::string ip, host;
    bool mutual, accepted;
  } cases[] = {
      {"127.0.0.1", "", false, true},
      {"::1", "", false, true},
      {"", "node.example", false, true},
      {"127.0.0.1", "", true, true},
      // The checks are real: an address or a name the certificate does not carry is refused.
      {"10.9.9.9", "", false, false},
      {"", "other.example", false, false},
  };
  for (const auto& c : cases) {
    auto [server, client] = handshake(ca, cert, key, c.ip, c.host, c.mutual);
    EXPECT_EQ(client.ok, c.accepted) << c.ip << c.host << " client: " << client.error << " server: " << server.error;
    // On a refusal just the client's verdict is checked; the server's result is shown in the
    // message but not tested.
    if (c.accepted) {
      EXPECT_TRUE(server.ok) << c.ip << c.host << server.error;
    }
  }

  // A client that trusts another CA refuses the node.
  std::string other = MakeTempDir();
  // This CA has another key, and the address tried next was accepted above, so the trusted CA is
  // the one thing that changes.
  ASSERT_EQ(RunCli({"certificates", "create_ca"}, InDir(other)).exitCode, 0);
  auto [server, client] = handshake(other + "/ca/ca.crt", cert, key, "127.0.0.1", "", false);
  EXPECT_FALSE(client.ok);
}

TEST_F(CreateNode, AutomaticDirectoriesCountUpAndOutUsesTheBaseNameNode) {
  std::string dir = workDir();
  auto result = RunCli({"certificates", "create_node", "-ip-addresses", "127.0.0.1"}, InDir(dir));
  EXPECT_EQ(result.out, nodeCreated("node1"));
  // node1 now exists, so the same command has to move on to node2 and name the files after it.
  result = RunCli({"certificates", "create_node", "-ip-addresses", "127.0.0.1"}, InDir(dir));
  EXPECT_EQ(result.out, nodeCreated("node2"));
  EXPECT_TRUE(Exists(dir + "/node2/node2.crt") && Exists(dir + "/node2/node2.key"));

  // A plain file or a dangling link takes a name as much as a directory does.
  WriteFile(dir + "/node3", "");
  // Where a link cannot be created, a plain file takes the name instead, so node4 is occupied
  // either way and node5 is the next free one.
  if (!MakeSymlink(dir + "/missing", dir + "/node4")) WriteFile(dir + "/node4", "");
  result = RunCli({"certificates", "create_node", "-dns-names", "x"}, InDir(dir));
  EXPECT_EQ(result.out, nodeCreated("node5"));

  result = RunCli({"certificates", "create_node", "-ip-addresses", "127.0.0.1", "-out", "mynode"}, InDir(dir));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, nodeCreated("mynode"));
  // The base name is "node" here, not "mynode": the numbered names belong to automatic
  // directories.
  ExpectCertificateFiles(dir + "/mynode", "node.crt", "node.key");
}

TEST_F(CreateNode, NoFreeAutomaticNameIsAnError) {
  std::string dir = workDir();
  // Takes node1 to node100, after which the command must give up and not try node101.
  for (int n = 1; n <= 100; ++n) std::filesystem::create_directory(dir + "/node" + std::to_string(n));
  auto result = RunCli({"certificates", "create_node", "-ip-addresses", "127.0.0.1"}, InDir(dir));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Colored("could not obtain a proper name for output directory") + "\n");
  EXPECT_FALSE(Exists(dir + "/node101"));
}

TEST_F(CreateNode, DaysSetTheValidity) {
  std::string dir = workDir();
  ASSERT_EQ(RunCli({"certificates", "create_node", "-dns-names", "x", "-days", "30", "-out", "n"}, InDir(dir)).exitCode,
            0);
  CertPtr cert = LoadCert(dir + "/n/node.crt");
  ASSERT_TRUE(cert);
  // Measured from the certificate's own start, so the time the run took does not matter.
  std::time_t notBefore = TimeOf(X509_get0_notBefore(cert.get()));
  EXPECT_EQ(TimeOf(X509_get0_notAfter(cert.get())), AddCalendarUtc(notBefore, 0, 30));
}

// A CA certificate without a subject key identifier, signed by the suite's CA key.
void writeCaWithoutKeyId(const std::string& keyPath, const std::string& certPath) {
  // Builds the certificate by hand, since a CA made by create_ca carries the identifier that has
  // to be absent here.
  KeyPtr key = LoadKey(keyPath);
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  // This pointer refers to the name inside the certificate, so the entry added below changes the
  // subject in place. X509_set_issuer_name then copies it, which makes the certificate
  // self-issued.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bare CA"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // Starts a minute in the past so that it is valid at once, and ends 86400 seconds, one day, from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key.get());
  X509V3_CTX v3;
  // Subject and issuer are the same certificate, as it signs itself.
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
  // X509_add_ext stores a copy, so the original is freed right after.
  X509_add_ext(cert, bc, -1);
  X509_EXTENSION_free(bc);
  // Signing comes last because the signature covers the fields set above; a later change would
  // make it invalid.
  X509_sign(cert, key.get(), EVP_sha256());
  BIO* bio = BIO_new_file(certPath.c_str(), "w");
  PEM_write_bio_X509(bio, cert);
  BIO_free(bio);
  X509_free(cert);
}

TEST_F(CreateNode, WithoutACASubjectKeyIdTheAuthorityKeyIdIsComputedFromTheCAKey) {
  std::string dir = workDir();
  writeCaWithoutKeyId(caKey(), dir + "/bare.crt");
  CertPtr bare = LoadCert(dir + "/bare.crt");
  ASSERT_TRUE(bare);
  // The test proves something only if the identifier is really missing, so this is checked first.
  ASSERT_EQ(X509_get0_subject_key_id(bare.get()), nullptr);

  // -ca-key is left at its default ./ca/ca.key, the very key that signed bare.crt, so the two
  // belong together.
  auto result = RunCli({"certificates", "create_node", "-ca-certificate", "bare.crt", "-dns-names", "x", "-out", "n"},
                  InDir(dir));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  CertPtr cert = LoadCert(dir + "/n/node.crt");
  KeyPtr caPrivate = LoadKey(caKey());
  ASSERT_TRUE(cert && caPrivate);
  // With nothing to copy from the CA certificate, the identifier must equal the one derived from
  // the CA's key.
  EXPECT_EQ(AuthorityKeyId(cert.get()), KeyIdOf(caPrivate.get()));
  EXPECT_EQ(NameText(X509_get_issuer_name(cert.get())), "/CN=bare CA");
  EXPECT_EQ(verifyAgainst(cert.get(), bare.get(), X509_PURPOSE_SSL_SERVER), X509_V_OK);
}

TEST_F(CreateNode, TheFirstPemBlockIsReadWhateverItsLabel) {
  std::string dir = workDir();
  std::string key = ReadFile(caKey());
  // Text ahead of the first BEGIN line has to be skipped by the reader.
  std::string relabelled = "some notes before the key\n" + key;
  // Changes both marker lines, because a PEM block needs matching labels. 15 is the length of "RSA
  // PRIVATE KEY", so "BEGIN RSA PRIVATE KEY" becomes "BEGIN SECRET".
  for (const char* from : {"BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY"}) {
    std::string to = std::string(from).replace(std::string(from).find("RSA PRIVATE KEY"), 15, "SECRET");
    relabelled.replace(relabelled.find(from), std::string(from).size(), to);
  }
  // A second block after the first is never looked at.
  WriteFile(dir + "/relabelled.key", relabelled + "-----BEGIN JUNK-----\nAAAA\n-----END JUNK-----\n");
  // Success shows that the key was recognised by its content and not by its label.
  auto result = RunCli({"certificates", "create_node", "-ca-key", "relabelled.key", "-dns-names", "x", "-out", "n"},
                  InDir(dir));
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// A key in another encoding of the same CA key, or another kind of key, written by the library.
std::string writeKey(const std::string& dir, const std::string& name, EVP_PKEY* key, bool pkcs8) {
  // Returns the bare name, because the command runs inside dir and repeats the path as given in
  // its error text.
  std::string path = dir + "/" + name;
  BIO* bio = BIO_new_file(path.c_str(), "w");
  // The two forms wrap the same key differently: PKCS#8 adds an outer structure naming the
  // algorithm, while the traditional form holds the key's own structure. No cipher is passed, so
  // neither file is encrypted.
  if (pkcs8) PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  else PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(bio);
  return name;
}

TEST_F(CreateNode, FailuresAreReportedWithExitOneAndNothingWritten) {
  std::string dir = workDir();
  KeyPtr caPrivate = LoadKey(caKey());
  // The right key in the wrong encoding: the table expects it to be refused even though it belongs
  // to the CA.
  std::string pkcs8 = writeKey(dir, "pkcs8.key", caPrivate.get(), true);
  KeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::string ecKey = writeKey(dir, "ec.key", ec.get(), false);
  // The size is read as a variadic argument, so it must be passed as a size_t; a plain int could
  // be read wrongly. This key is valid RSA but does not match the CA certificate.
  KeyPtr otherRsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024)));
  std::string otherKey = writeKey(dir, "other.key", otherRsa.get(), false);
  WriteFile(dir + "/text.crt", "not pem at all\n");
  // Well-formed PEM with the right label, so the failure must come from parsing the content and
  // not from decoding the block.
  WriteFile(dir + "/notcert.crt", "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END CERTIFICATE-----\n");
  {
    // The key's DER with one byte more than its structure holds.
    KeyPtr offset = LoadKey(caKey());
    // A null pointer makes i2d_PrivateKey allocate the buffer, which is freed once its bytes are
    // copied.
    unsigned char* der = nullptr;
    int count = i2d_PrivateKey(offset.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), size_t(count));
    OPENSSL_free(der);
    // The key itself stays intact, so a parser that ignored leftover bytes would accept this file.
    bytes.push_back('\0');
    BIO* bio = BIO_new_file((dir + "/trailing.key").c_str(), "w");
    PEM_write_bio(bio, "RSA PRIVATE KEY", "", reinterpret_cast<const unsigned char*>(bytes.data()), long(bytes.size()));
    BIO_free(bio);
  }
  std::filesystem::create_directory(dir + "/taken");

  // Errors about the CA key carry this ending, apart from the mismatch case, where the key was
  // read correctly.
  const std::string rsaOnly = ". please note that only RSA keys are currently supported";
  // args follow "certificates create_node", and options left out keep their defaults. Option
  // checks are collected into one counted list, as in the case with three errors, while later
  // failures are reported singly. The case with both a bad address and a bad name expects just the
  // address error.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "1 error occurred:\n\t* at least one IP address or DNS name needs to be specified with --ip-addresses or "
           "--dns-names\n\n"},
      {{"-ca-certificate", ""},
       "2 errors occurred:\n\t* ca-certificate is a required field\n\t* at least one IP address or DNS name needs "
       "to be specified with --ip-addresses or --dns-names\n\n"},
      {{"-ca-certificate=", "-ca-key=", "-dns-names", "x", "-days", "-1"},
       "3 errors occurred:\n\t* ca-certificate is a required field\n\t* ca-key is a required field\n\t* days must "
       "be positive\n\n"},
      {{"-ca-certificate", "missing.crt", "-dns-names", "x"},
       "error reading file: open missing.crt: no such file or directory"},
      {{"-ca-certificate", "text.crt", "-dns-names", "x"}, "error decoding PEM data from file: text.crt"},
      {{"-ca-certificate", "notcert.crt", "-dns-names", "x"},
       "error parsing certificate from ASN.1 DER data in file: notcert.crt"},
      {{"-ca-certificate", "ca/ca.key", "-dns-names", "x"},
       "error parsing certificate from ASN.1 DER data in file: ca/ca.key"},
      {{"-ca-key", "missing.key", "-dns-names", "x"},
       "error: error reading file: open missing.key: no such file or directory" + rsaOnly},
      {{"-ca-key", "text.crt", "-dns-names", "x"}, "error: error decoding PEM data from file: text.crt" + rsaOnly},
      {{"-ca-key", pkcs8, "-dns-names", "x"},
       "error: error parsing RSA key from ASN.1 DER data in file: pkcs8.key" + rsaOnly},
      {{"-ca-key", ecKey, "-dns-names", "x"},
       "error: error parsing RSA key from ASN.1 DER data in file: ec.key" + rsaOnly},
      {{"-ca-key", "trailing.key", "-dns-names", "x"},
       "error: error parsing RSA key from ASN.1 DER data in file: trailing.key" + rsaOnly},
      {{"-ca-key", "ca/ca.crt", "-dns-names", "x"},
       "error: error parsing RSA key from ASN.1 DER data in file: ca/ca.crt" + rsaOnly},
      {{"-ip-addresses", "127.0.0.1, 10.0.0.1"}, "Invalid IP address:  10.0.0.1"},
      {{"-ip-addresses", "127.0.0.1,", "-dns-names", "x"}, "Invalid IP address: "},
      {{"-ip-addresses", "localhost"}, "Invalid IP address: localhost"},
      // Signing with a key that is not the CA certificate's would give a certificate nobody can verify.
      {{"-ca-key", otherKey, "-dns-names", "x"},
       "could not generate certificate: the CA key does not belong to the CA certificate"},
      {{"-dns-names", "x", "-out", "taken"}, "output directory: taken already exists. please delete it and try again"},
      {{"-dns-names", "x", "-out", "no/such"},
       "could not create directory no/such: mkdir no/such: no such file or directory"},
      // Only host names reach a certificate; the DNS list is checked after the IP list.
      {{"-dns-names", "caf\xc3\xa9.example", "-out", "n"}, "Invalid DNS name: caf\xc3\xa9.example"},
      {{"-dns-names", "bad name", "-out", "n"}, "Invalid DNS name: bad name"},
      {{"-dns-names", "localhost,", "-out", "n"}, "Invalid DNS name: the list \"localhost,\" has an empty item"},
      {{"-dns-names", ",", "-out", "n"}, "Invalid DNS name: the list \",\" has an empty item"},
      {{"-ip-addresses", "127.0.0.1", "-dns-names", "a.example,,b", "-out", "n"},
       "Invalid DNS name: the list \"a.example,,b\" has an empty item"},
      {{"-ip-addresses", "127.0.0.x", "-dns-names", "bad name"}, "Invalid IP address: 127.0.0.x"},
  };
  // Returns the names now in dir, before and after a run alike. They are sorted because directory
  // iteration has no fixed order.
  auto before = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Taken after the key files and the "taken" directory are in place, so those count as part of
  // the expected state.
  auto listing = before();
  for (const auto& c : cases) {
    std::vector<std::string> args = {"certificates", "create_node"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunCli(args, InDir(dir));
    // Uses the first two arguments, so a case must have either none or at least two.
    std::string label = c.args.empty() ? "(none)" : c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exitCode, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, Colored(c.err) + "\n") << label;
    // The cases share one directory, so a leftover is reported at the case that made it and would
    // also spoil the comparison for those after it.
    EXPECT_EQ(before(), listing) << label;
  }
}

}  // namespace
}  // namespace vantry::test
