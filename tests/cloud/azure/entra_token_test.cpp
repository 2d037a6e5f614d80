// Microsoft Entra ID tokens: the answers read, the endpoints allowed, the requests against a
// scripted token service (refused, malformed, throttled, hanging), the certificate's assertion,
// and when a cached token is asked for again.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "base/strings.h"
#include "cloud/azure/client_assertion.h"
#include "cloud/azure/entra_token.h"
#include "support/fake_entra.h"
#include "support/fake_server.h"

namespace vantry::azure {
namespace {

using test::FakeEntra;
using test::FakeResponse;
using test::FakeServer;

// A fixed time, so that lifetimes follow from the expires_on values in the table: 1900000600 is
// 600 seconds later and 1900086400 a day later.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1900000000));

TEST(EntraToken, ReadsTheAnswersOfTheTokenEndpointAndTheIdentityEndpoints) {
  // Numbers may come as JSON numbers or as strings. In the second row expires_on wins over
  // expires_in: the result is 600 seconds, not 3599.
  const std::pair<std::string, int64_t> good[] = {
      {R"({"token_type":"Bearer","expires_in":3599,"ext_expires_in":3599,"access_token":"eyJ.a.b"})", 3599},
      {R"({"access_token":"eyJ.a.b","expires_in":"3599","expires_on":"1900000600","token_type":"Bearer"})", 600},
      {R"({"access_token":"eyJ.a.b","expires_on":1900086400,"token_type":"bearer"})", 86400},
      {R"({"access_token":"eyJ.a.b","expires_in":1.5e3})", 1500},
      // A date far off is held to a week; one past means a clock that runs ahead.
      {R"({"access_token":"eyJ.a.b","expires_on":"99999999999"})", 7 * 24 * 3600},
      {R"({"access_token":"eyJ.a.b","expires_in":-30})", -30},
  };
  for (const auto& [body, lifetime] : good) {
    auto token = ParseTokenResponse(body, kNow);
    ASSERT_TRUE(token.ok()) << body << ": " << token.message();
    EXPECT_EQ(token->token, "eyJ.a.b");
    // The limit of a week is 604800 seconds. A negative lifetime is kept as it is, so such a token
    // counts as expired from the start.
    EXPECT_EQ(token->expiresOn - kNow, std::chrono::seconds(lifetime)) << body;
  }
  // Comparing the whole message also proves that the token in the body, SECRET-TOKEN, is not
  // repeated in the error.
  const std::pair<std::string, std::string> bad[] = {
      {"<html>busy</html>", "the answer is not a JSON object"},
      {R"({"access_token":"","expires_in":1})", "the answer has no access_token"},
      {R"({"access_token":7,"expires_in":1})", "the answer has no access_token"},
      {R"({"access_token":"SECRET-TOKEN","token_type":"pop","expires_in":1})", "the answer's token_type is not Bearer"},
      {R"({"access_token":"SECRET-TOKEN"})", "the answer has neither expires_in nor expires_on"},
      {R"({"access_token":"SECRET-TOKEN","expires_in":"soon"})", "the answer's expires_in is not a number of seconds"},
      {R"({"access_token":"SECRET-TOKEN","expires_on":"12/14/2017 00:00:00 PM +00:00"})",
       "the answer's expires_on is not a number of seconds"},
  };
  for (const auto& [body, message] : bad) {
    auto token = ParseTokenResponse(body, kNow);
    ASSERT_FALSE(token.ok()) << body;
    EXPECT_EQ(token.message(), message) << body;
  }
}

// Two rules are checked on the same URLs. An authority host needs https or a loopback address; an
// identity endpoint may also use plain http to a private or link-local address, because platforms
// offer it there.
TEST(EntraToken, EndpointsThatCarrySecretsUseHttpsUnlessTheyAreOnThisMachine) {
  const std::tuple<std::string, bool, bool> cases[] = {
      // url, allowed as authority host, allowed as identity endpoint
      {"https://login.microsoftonline.com", true, true},
      {"https://login.example.org:8443/adfs", true, true},
      {"http://127.0.0.1:4000", true, true},
      {"http://[::1]:4000", true, true},
      {"http://localhost:42356/msi/token", true, true},
      {"http://LOCALHOST:42356/msi/token", true, true},
      {"http://169.254.169.254", false, true},
      {"http://169.254.129.4:8081/msi/token", false, true},
      {"http://172.17.0.1:8081/msi/token", false, true},
      {"http://10.0.0.4:8081/msi/token", false, true},
      {"http://192.168.1.9/msi/token", false, true},
      {"http://[fe80::1]/msi/token", false, true},
      {"http://172.32.0.1/msi/token", false, false},
      {"http://8.8.8.8/msi/token", false, false},
      {"http://login.microsoftonline.com", false, false},
      {"http://identity.internal:8081/msi/token", false, false},
      {"http://127.0.0.1.nip.io/", false, false},
      {"ftp://127.0.0.1/", false, false},
  };
  for (const auto& [url, authority, identity] : cases) {
    EXPECT_EQ(HttpsOrLoopback(url), authority) << url;
    EXPECT_EQ(IdentityEndpointAllowed(url), identity) << url;
  }
  // An empty authority host stands for the public cloud.
  EXPECT_EQ(*TokenEndpoint("", "72f988bf-86f1-41af-91ab-2d7cd011db47"),
            "https://login.microsoftonline.com/72f988bf-86f1-41af-91ab-2d7cd011db47/oauth2/v2.0/token");
  // Slashes at the end are dropped before the path is added, or the URL would hold a run of them.
  EXPECT_EQ(*TokenEndpoint("https://login.microsoftonline.us//", "contoso.onmicrosoft.com"),
            "https://login.microsoftonline.us/contoso.onmicrosoft.com/oauth2/v2.0/token");
  EXPECT_EQ(TokenEndpoint("http://login.example.org/", "t").message(),
            "AZURE_AUTHORITY_HOST \"http://login.example.org\" must use https or a loopback address");
  EXPECT_EQ(TokenEndpoint("https://user:pw@login.example.org/", "t").message(),
            "AZURE_AUTHORITY_HOST \"https://user:pw@login.example.org\" must be a URL without user information or "
            "query");
  // The tenant becomes a part of the URL's path. A slash, question mark or hash sign in it would
  // change which address is asked, so it is refused before a URL is built.
  for (const char* tenant : {"", "a/../b", "t?x=1", ".hidden", "t#f"})
    EXPECT_EQ(TokenEndpoint("", tenant).message(),
              "AZURE_TENANT_ID must be a tenant's GUID or domain name (letters, digits, \"-\" and \".\")")
        << tenant;
}

// Tokens asked of a scripted Entra ID with a client secret: what is sent, and how each failure
// reads.
class TokenRequests : public ::testing::Test {
 protected:
  // The second number is the deadline in seconds for a complete answer. Tests that wait for a
  // failure replace the limits before they send.
  TokenLimits limits{2, 5, true};
  FakeEntra entra;
  // Uses the real time as the start of the token's life, so checks on expiresOn have to allow for
  // the time that passes.
  Result<AccessToken> request(const std::string& secret) {
    return RequestTokenWithSecret(entra.TokenEndpoint("tenant-1"), "client-1", secret, limits, Clock::now());
  }
};

// The secret holds characters with a meaning in a form: sent raw, the ampersand would end the
// field and the plus sign would be read as a space.
TEST_F(TokenRequests, ASecretBuysATokenForBlobStorage) {
  entra.AllowSecret("tenant-1", "client-1", "s3cr&t=+/");
  auto token = request("s3cr&t=+/");
  ASSERT_TRUE(token.ok()) << token.message();
  ASSERT_EQ(entra.Calls().size(), 1u);
  EXPECT_EQ(entra.Calls()[0].credential, "s3cr&t=+/") << "the form's escapes arrive decoded";
  EXPECT_EQ(token->token, entra.Calls()[0].issued);
  // The real clock moves on between the answer and this check, hence a tolerance of five seconds
  // around the hour.
  EXPECT_NEAR(double(std::chrono::duration_cast<std::chrono::seconds>(token->expiresOn - Clock::now()).count()),
              3600.0, 5.0);
  auto requests = entra.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(TokenRequests, ARefusalIsNamedByTheServiceWithoutTheSecret) {
  entra.AllowSecret("tenant-1", "client-1", "the-right-one");
  auto token = request("a-wrong-secret");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.message(),
            "Microsoft Entra ID token for the service principal: refused with HTTP Status 401 Unauthorized: "
            "invalid_client: AADSTS7000215: Invalid client secret provided.");
  // The kind lets a caller tell a refusal from other failures without reading the message.
  EXPECT_EQ(token.status().kind(), StatusKind::AccessRefused);
  EXPECT_EQ(entra.Calls().size(), 1u) << "a refusal is not asked again";

  // A service that echoes the secret back.
  entra.FailNext(1, 400, R"({"error":"invalid_request","error_description":"bad secret a-wrong-secret"})");
  token = request("a-wrong-secret");
  EXPECT_EQ(token.message(),
            "Microsoft Entra ID token for the service principal: refused with HTTP Status 400 Bad Request: "
            "invalid_request: bad secret ***");
}

TEST_F(TokenRequests, ThrottlingAndServerFaultsAreAskedAgainWithinTheDeadline) {
  entra.AllowSecret("tenant-1", "client-1", "s");
  // Two failures, then the normal answer: the third request gets the token, so three requests have
  // been made.
  entra.FailNext(2, 503, R"({"error":"temporarily_unavailable"})");
  auto token = request("s");
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_EQ(entra.Requests().size(), 3u);

  // Five failures are scripted but only three are used up, as the client gives up after its third
  // attempt. The total goes from 3 to 6, and the last refusal becomes the error.
  entra.FailNext(5, 429, R"({"error":"throttled"})");
  token = request("s");
  EXPECT_EQ(token.message(),
            "Microsoft Entra ID token for the service principal: refused with HTTP Status 429 Too Many Requests: "
            "throttled");
  EXPECT_EQ(entra.Requests().size(), 6u) << "three attempts in all";
}

// Status 200 does not make an answer good: the body is read as strictly as by ParseTokenResponse,
// and the message gains the name of the source in front.
TEST_F(TokenRequests, AMalformedAnswerIsAClearError) {
  entra.FailNext(1, 200, R"({"token_type":"Bearer","expires_in":3599})");
  EXPECT_EQ(request("s").message(), "Microsoft Entra ID token for the service principal: the answer has no access_token");
  entra.FailNext(1, 200, "<html>proxy login</html>");
  EXPECT_EQ(request("s").message(), "Microsoft Entra ID token for the service principal: the answer is not a JSON object");
}

TEST_F(TokenRequests, AnEndpointThatNeverAnswersIsGivenUpAtTheDeadline) {
  // The kernel completes the connection into the backlog; nothing ever answers it.
  int port = 0;
  test::SocketFd listener = test::BindLoopback(8, &port);
  // The deadline of one second keeps the test short, and it is the number quoted in the message
  // below.
  limits = {2, 1, false};
  auto started = std::chrono::steady_clock::now();
  auto token = RequestTokenWithSecret("http://127.0.0.1:" + std::to_string(port) + "/t/oauth2/v2.0/token", "c", "s",
                                      limits, Clock::now());
  auto took = std::chrono::steady_clock::now() - started;
  // Closed before the first ASSERT, which would leave the test at once and keep the socket open.
  test::CloseSocket(listener);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.message(), "Microsoft Entra ID token for the service principal: the server at http://127.0.0.1:" +
                                 std::to_string(port) + " did not complete its answer within 1 seconds");
  // Far above the deadline of one second, so a slow machine does not fail the test, while a client
  // without a deadline would.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(TokenRequests, AnUnreachableEndpointIsAClearError) {
  limits = {2, 5, false};
  int port = test::ClosedPort();
  auto token = RequestTokenWithSecret("http://127.0.0.1:" + std::to_string(port) + "/t/oauth2/v2.0/token", "c",
                                      "s", limits, Clock::now());
  ASSERT_FALSE(token.ok());
  // Only the beginning is compared, since the cause that follows the URL is not fixed by this
  // test.
  EXPECT_TRUE(StartsWith(token.message(), "Microsoft Entra ID token for the service principal: POST \"http://127.0.0.1:" +
                                              std::to_string(port) + "/t/oauth2/v2.0/token\": "))
      << token.message();
}

// Builds an assertion as a client would and lets the scripted service check it against the
// registered certificate. The first use succeeds; each later request changes one thing, so the
// refusal can be tied to it.
TEST(ClientAssertion, IsAnRs256JwtNamingTheCertificateByItsThumbprint) {
  FakeEntra entra;
  const auto files = test::MakeRsaClientCertificate();
  entra.AllowCertificate("tenant-1", "client-1", files.certPem);
  // The empty password fits because this key is not encrypted; the last argument is the name used
  // in error messages.
  auto certificate = ClientCertificate::FromPem(files.certPem + files.keyPem, "", "client.pem");
  ASSERT_TRUE(certificate.ok()) << certificate.message();
  EXPECT_EQ(certificate->Thumbprint(), files.thumbprint);

  const std::string endpoint = entra.TokenEndpoint("tenant-1");
  auto assertion = certificate->Assertion("client-1", endpoint, Clock::now());
  ASSERT_TRUE(assertion.ok());
  // A JWT is made of header, claims and signature, joined by dots.
  auto parts = Split(*assertion, ".");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].find_first_of("+/="), std::string::npos) << "base64url without padding";
  auto token = RequestTokenWithAssertion(endpoint, "client-1", *assertion, "certificate", {2, 5, true}, Clock::now());
  ASSERT_TRUE(token.ok()) << token.message();

  // The service refuses one used twice, one for another endpoint, and one that has expired.
  token = RequestTokenWithAssertion(endpoint, "client-1", *assertion, "certificate", {2, 5, true}, Clock::now());
  EXPECT_EQ(token.message(),
            "certificate: refused with HTTP Status 401 Unauthorized: invalid_client: AADSTS700027: the assertion was "
            "used before.");
  // Made out to the endpoint of another tenant but sent to the first one, so the audience does not
  // match.
  auto elsewhere = certificate->Assertion("client-1", entra.TokenEndpoint("other"), Clock::now());
  token = RequestTokenWithAssertion(endpoint, "client-1", *elsewhere, "certificate", {2, 5, true}, Clock::now());
  EXPECT_NE(token.message().find("the assertion's aud is not the token endpoint"), std::string::npos);
  // Eleven minutes old and already refused, so an assertion must live for less than that. It is
  // made for one request and not kept for later ones.
  auto old = certificate->Assertion("client-1", endpoint, Clock::now() - std::chrono::minutes(11));
  token = RequestTokenWithAssertion(endpoint, "client-1", *old, "certificate", {2, 5, true}, Clock::now());
  EXPECT_NE(token.message().find("the assertion has expired"), std::string::npos);

  // With the chain sent along, x5c holds the certificate (its DER in standard Base64, as PEM has it).
  auto chained = certificate->Assertion("client-1", endpoint, Clock::now(), true);
  std::string encoded = Split(*chained, ".")[0];
  // Turns base64url back into standard Base64: minus becomes plus and underscore becomes slash.
  // The loop below then restores the padding to a multiple of four characters.
  for (char& c : encoded) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (encoded.size() % 4) encoded.push_back('=');
  // With exceptions turned off, text that is not JSON gives a discarded value, and the check for
  // x5c below then fails instead of the parser throwing.
  auto header = nlohmann::json::parse(*Base64Decode(encoded), nullptr, false);
  std::string der;
  // A PEM body is the DER in Base64, broken into lines. Leaving out the marker lines and joining
  // the others gives the single string that x5c holds.
  for (const std::string& line : Split(files.certPem, "\n"))
    if (!line.empty() && !StartsWith(line, "-----")) der += line;
  ASSERT_TRUE(header.contains("x5c"));
  EXPECT_EQ(header["x5c"], nlohmann::json::array({der}));
  EXPECT_EQ(header["x5t"], files.thumbprint);
}

TEST(ClientAssertion, RefusesCertificatesItCannotSignWith) {
  const auto plain = test::MakeRsaClientCertificate();
  const auto encrypted = test::MakeRsaClientCertificate("pass phrase");
  // A second key pair of its own, for the row that joins a certificate with a key that is not its
  // own.
  const auto other = test::MakeRsaClientCertificate();
  EXPECT_TRUE(ClientCertificate::FromPem(encrypted.keyPem + encrypted.certPem, "pass phrase", "c.pem").ok())
      << "key and certificate in any order, the key encrypted";
  // A missing password and a wrong one give different messages: the first hints at
  // AZURE_CLIENT_CERTIFICATE_PASSWORD, the second says that the key could not be read with it. A
  // key that belongs to another certificate is found here, before the service has to refuse it.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"\x30\x82\x01\x02 binary", "", "the client certificate file c.pem is not a PEM file (a PKCS#12 or PFX file must first be converted to PEM)"},
      {plain.keyPem, "", "the client certificate file c.pem holds no certificate"},
      {plain.certPem, "", "the client certificate file c.pem holds no private key that can be read (an encrypted key needs AZURE_CLIENT_CERTIFICATE_PASSWORD)"},
      {encrypted.certPem + encrypted.keyPem, "", "the client certificate file c.pem holds no private key that can be read (an encrypted key needs AZURE_CLIENT_CERTIFICATE_PASSWORD)"},
      {encrypted.certPem + encrypted.keyPem, "wrong", "the client certificate file c.pem holds no private key that can be read with AZURE_CLIENT_CERTIFICATE_PASSWORD"},
      {plain.certPem + other.keyPem, "", "the client certificate file c.pem: the private key does not belong to its first certificate"},
  };
  for (const auto& [pem, password, message] : cases) {
    auto certificate = ClientCertificate::FromPem(pem, password, "c.pem");
    ASSERT_FALSE(certificate.ok()) << message;
    EXPECT_EQ(certificate.message(), message);
  }
}

// Walks a hand-moved clock through three tokens. The first lives 3600 seconds and is renewed at
// 3300. For one of 240 seconds, five minutes before the end would lie before its start, so half
// its life is used instead.
TEST(TokenCredential, AsksAgainFiveMinutesBeforeExpiryOrAfterHalfAShortLife) {
  Clock::time_point now = kNow;
  std::vector<std::chrono::seconds> lifetimes = {std::chrono::seconds(3600), std::chrono::seconds(240)};
  int fetched = 0;
  bool failing = false;
  TokenCredential credential(
      [&]() -> Result<AccessToken> {
        if (failing) return Status::Error("the token endpoint is down");
        // The index stops at the last entry, so the second and all later tokens live 240 seconds.
        auto lifetime = lifetimes[std::min<size_t>(size_t(fetched), lifetimes.size() - 1)];
        // Counts successful fetches only, as a failing one returns above. That is why the token
        // after the outage is token-3.
        ++fetched;
        return AccessToken{"token-" + std::to_string(fetched), now + lifetime};
      },
      [&] { return now; });
  EXPECT_EQ(*credential.Token(), "token-1");
  // One second short of the renewal at 3300, so the cached token must still be given out.
  now += std::chrono::seconds(3299);
  EXPECT_EQ(*credential.Token(), "token-1");
  now += std::chrono::seconds(1);
  EXPECT_EQ(*credential.Token(), "token-2") << "five minutes before its expiry";
  // token-2 lives 240 seconds: asked again after 120.
  now += std::chrono::seconds(119);
  EXPECT_EQ(*credential.Token(), "token-2");
  now += std::chrono::seconds(1);
  failing = true;
  EXPECT_EQ(*credential.Token(), "token-2") << "a failed refresh keeps a token still valid";
  EXPECT_EQ(*credential.Token(), "token-2");
  // Now 250 seconds into a life of 240: the old token can no longer cover for the failed fetch, so
  // the error comes through.
  now += std::chrono::seconds(130);
  EXPECT_EQ(credential.Token().message(), "the token endpoint is down") << "once it has expired";
  failing = false;
  EXPECT_EQ(*credential.Token(), "token-3");
}

// Without sharing, threads that find no token would each fetch one, and the count would rise above
// one.
TEST(TokenCredential, ThreadsAskingAtOnceShareOneFetch) {
  std::atomic<int> fetched{0};
  TokenCredential credential([&]() -> Result<AccessToken> {
    ++fetched;
    // Keeps the first fetch open long enough for the other threads to ask while it is still
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An hour is far more than the five minutes before expiry, so none of the threads has a reason
    // to renew the token.
    return AccessToken{"shared", Clock::now() + std::chrono::hours(1)};
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(*credential.Token(), "shared"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fetched.load(), 1);
}

}  // namespace
}  // namespace vantry::azure
