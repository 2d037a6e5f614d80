// The exact requests the S3 client and uploader send, checked against a scripted loopback server:
// signatures, checksums, retries, aborted and failed multipart uploads, large copies.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "admin/backup/backup_destination_s3.h"
#include "base/base64.h"
#include "base/strings.h"
#include "cloud/s3/optimized_s3_uploader.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/sigv4.h"
#include "support/fake_server.h"
#include "support/run_cli.h"
#include "support/store_output.h"

namespace vantry {
namespace {

using test::FakeResponse;
using test::FakeServer;
using test::RawHttpServer;
using test::RecordedRequest;

constexpr const char* kSecret = "sEoNyK/hYz+7227938266";
constexpr const char* kToken = "SeSsIoN-ToKeN";

// Encodes the 16 raw digest bytes, not their hex form, because that is what the Content-MD5 header
// carries.
std::string md5Base64(const std::string& data) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  return Base64Encode(std::string_view(reinterpret_cast<char*>(d), n));
}

s3::Client clientFor(const std::string& url, const std::string& token = "") {
  s3::ClientConfig ch;
  ch.region = "eu-west-3";
  ch.endpoint = url;
  // With path style the bucket is the first path segment, so the host stays the loopback address
  // and the tests can expect targets such as "/bkt/k".
  ch.pathStyle = true;
  ch.credentials = s3::FixedCredentials({"AKIDEXAMPLE", kSecret, token, {}});
  // The short base delay keeps the tests that go through several retries fast.
  ch.retry.baseDelay = std::chrono::milliseconds(1);
  return s3::Client(ch);
}

// Splits "path?query" and recomputes the signature of a recorded request from its own bytes.
std::string recomputedAuthorization(const RecordedRequest& request) {
  std::string target = request.target;
  // The path is passed on as it was sent, still encoded; only the query values are decoded below.
  std::string path = target.substr(0, target.find('?'));
  std::vector<std::pair<std::string, std::string>> query;
  if (target.find('?') != std::string::npos) {
    for (const auto& kv : Split(target.substr(target.find('?') + 1), "&")) {
      size_t eq = kv.find('=');
      // Values arrive encoded; signing encodes again, so decode the few escapes used here.
      std::string v = eq == std::string::npos ? "" : kv.substr(eq + 1);
      std::string dec;
      for (size_t i = 0; i < v.size(); ++i) {
        // The bound lets an escape at the very end through: in "tok%2Ben%2F%3D" the last '%' is at
        // index 11 of 14, and 11 + 2 < 14.
        if (v[i] == '%' && i + 2 < v.size()) {
          dec.push_back(char(std::stoi(v.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          dec.push_back(v[i]);
        }
      }
      query.emplace_back(kv.substr(0, eq), dec);
    }
  }
  std::string auth = request.Header("Authorization");
  // 14 is the length of "SignedHeaders="; the list of names runs from there to the next comma.
  size_t sh = auth.find("SignedHeaders=") + 14;
  std::vector<std::string> names = Split(auth.substr(sh, auth.find(',', sh) - sh), ";");
  HttpHeaders headers;
  // Takes just the headers the client says it signed, in its order, with the values that arrived.
  // A value changed between signing and sending gives another signature.
  for (const auto& n : names) headers.emplace_back(n, request.Header(n));
  // Signing again with the request's own timestamp makes the result independent of the clock.
  std::string date = request.Header("x-amz-date");
  return s3::Sign({request.method, path, query, headers, request.Header("x-amz-content-sha256")},
                  {"AKIDEXAMPLE", kSecret, "eu-west-3", "s3", date})
      .authorization;
}

// Looks for the secret key alone. The session token is sent in a header by design, so it must not
// be added to this search.
void expectNoSecrets(const std::vector<RecordedRequest>& requests) {
  for (const auto& r : requests) {
    for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find(kSecret), std::string::npos) << k;
    EXPECT_EQ(r.target.find(kSecret), std::string::npos);
  }
}

TEST(S3Requests, PutObjectIsSignedWithThePayloadHashAndCarriesItsChecksums) {
  FakeServer server;
  server.SetHandler([](const RecordedRequest&) { return FakeResponse{200, "", "", {{"ETag", "\"e\""}}}; });
  s3::Client client = clientFor(server.Url(), kToken);
  std::string body = "hello, world";
  ASSERT_TRUE(client.PutObject("bkt", "db 1/chunk-000000.000000", body, md5Base64(body),
                               {{"Vantry-Cli-Md5", "0123456789abcdef0123456789abcdef"}})
                  .ok());
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& request = reqs[0];
  EXPECT_EQ(request.method, "PUT");
  // The space in the key becomes %20, while the slash stays a separator.
  EXPECT_EQ(request.target, "/bkt/db%201/chunk-000000.000000");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(request.Header("x-amz-content-sha256"), s3::Sha256Hex(body));
  EXPECT_EQ(request.Header("Content-MD5"), md5Base64(body));
  EXPECT_EQ(request.Header("x-amz-meta-vantry-cli-md5"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(request.Header("x-amz-security-token"), kToken);
  std::string auth = request.Header("Authorization");
  // The first eight characters of x-amz-date are the day, which must match the day in the
  // credential scope. The signed names are in alphabetical order and include the metadata and the
  // session token.
  EXPECT_TRUE(StartsWith(auth, "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/" + request.Header("x-amz-date").substr(0, 8) +
                                   "/eu-west-3/s3/aws4_request,SignedHeaders=content-md5;content-type;host;"
                                   "x-amz-content-sha256;x-amz-date;x-amz-meta-vantry-cli-md5;x-amz-security-token,"
                                   "Signature="))
      << auth;
  EXPECT_EQ(auth, recomputedAuthorization(request));
  expectNoSecrets(reqs);
}

TEST(S3Requests, RequestsOfEveryKindAreSignedOverWhatIsSent) {
  FakeServer server;
  // The method is enough to tell the three calls apart: listing is a GET, the batch delete a POST
  // and the copy a PUT.
  server.SetHandler([](const RecordedRequest& r) {
    if (r.method == "GET") return FakeResponse{200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>", "application/xml", {}};
    if (r.method == "POST") return FakeResponse{200, "<DeleteResult/>", "application/xml", {}};
    return FakeResponse{200, "<CopyObjectResult><ETag>\"x\"</ETag></CopyObjectResult>", "application/xml", {}};
  });
  s3::Client client = clientFor(server.Url());
  ASSERT_TRUE(client.ListObjectsV2({"bkt", "a b/", "/", "tok+en/=", 0}).ok());
  ASSERT_TRUE(client.DeleteObjects("bkt", {"a b/x", "a&b/<y>"}).ok());
  ASSERT_TRUE(client.CopyObject("bkt", "a b/new", "bkt", "a/old").ok());
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The query names are sorted, as signing requires, and the reserved characters of the token are
  // escaped, so '+' arrives as %2B and cannot be read as a space. The last argument, 0, adds no
  // parameter.
  EXPECT_EQ(reqs[0].target, "/bkt?continuation-token=tok%2Ben%2F%3D&delimiter=%2F&list-type=2&prefix=a%20b%2F");
  EXPECT_EQ(reqs[1].target, "/bkt?delete=");
  // Markup characters in a key have to be escaped in the XML body, or "a&b/<y>" would break the
  // document.
  EXPECT_EQ(reqs[1].body,
            "<?xml version=\"1.0\"?><Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Object><Key>a b/x</Key>"
            "</Object><Object><Key>a&amp;b/&lt;y&gt;</Key></Object><Quiet>true</Quiet></Delete>");
  EXPECT_EQ(reqs[1].Header("Content-MD5"), md5Base64(reqs[1].body));
  // The copy source is bucket and key without a leading slash.
  EXPECT_EQ(reqs[2].Header("x-amz-copy-source"), "bkt/a/old");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("Authorization"), recomputedAuthorization(r)) << r.target;
    EXPECT_EQ(r.Header("x-amz-security-token"), "");
  }
}

TEST(S3Requests, RetriesFollowThePolicy) {
  // Builds an S3 error document, because the client decides on a retry by the code in the body as
  // well as by the status: a 400 is repeated when its code is RequestTimeout.
  auto err = [](int status, const char* code) {
    return FakeResponse{status, Format("<Error><Code>%s</Code><Message>m</Message></Error>", code), "application/xml", {}};
  };
  FakeResponse ok{200, "", "", {}};
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    size_t requests;
    std::string error;  // empty: success
  };
  // The answers are served in order and the last one is repeated, so a single 503 is enough for
  // all ten attempts. In the denied case the success that follows must stay unused.
  std::vector<Case> cases = {
      {"500 then 503 SlowDown then success", {err(500, "InternalError"), err(503, "SlowDown"), ok}, 3, ""},
      {"429, 502, 504", {err(429, "TooManyRequests"), err(502, "BadGateway"), err(504, "GatewayTimeout"), ok}, 4, ""},
      {"RequestTimeout on a 400", {err(400, "RequestTimeout"), ok}, 2, ""},
      {"denied at once", {err(403, "AccessDenied"), ok}, 1, "PutObject \"bkt/k\": 403 Forbidden: AccessDenied: m"},
      {"at most 10 attempts", {err(503, "SlowDown")}, 10, "PutObject \"bkt/k\": 503 Service Unavailable: SlowDown: m"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    for (const auto& a : c.answers) server.On("PUT", "/bkt/k", a);
    s3::Client client = clientFor(server.Url());
    Status st = client.PutObject("bkt", "k", "payload", md5Base64("payload"), {});
    auto reqs = server.Requests();
    EXPECT_EQ(reqs.size(), c.requests) << c.name;
    EXPECT_EQ(st.message(), c.error) << c.name;
    // The whole body is sent again each time.
    for (const auto& r : reqs) EXPECT_EQ(r.body, "payload") << c.name;
  }
}

TEST(S3Requests, ADroppedConnectionIsTriedAgain) {
  // The empty reply stands for a connection that ends without an answer; the second request gets
  // the real one.
  RawHttpServer server({"", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nx-amz-meta-vantry-cli-md5: AB\r\n\r\n"});
  s3::Client client = clientFor(server.Url());
  auto head = client.HeadObject("bkt", "k");
  ASSERT_TRUE(head.ok()) << head.message();
  // The metadata name loses its "x-amz-meta-" prefix, and the value keeps its case.
  EXPECT_EQ(head->metadata.at("vantry-cli-md5"), "AB");
  EXPECT_EQ(server.Requests().size(), 2u);
}

// A session token is a bearer secret: it goes over plain http only to this machine. Static keys
// only sign, and may keep plain http to an S3-compatible store elsewhere.
TEST(S3Requests, ASessionTokenIsNeverSentInTheClearToAnotherMachine) {
  const std::string remote = "http://192.0.2.2:9000";  // a documentation address, never reached
  auto put = [](const std::string& endpoint, const std::string& token) {
    s3::ClientConfig config;
    config.region = "eu-west-3";
    config.endpoint = endpoint;
    config.pathStyle = true;
    config.credentials = s3::FixedCredentials({"AKIDEXAMPLE", kSecret, token, {}});
    // One attempt and a short connect timeout limit how long the unreachable address can hold up
    // the test.
    config.retry.maxAttempts = 1;
    config.connectTimeoutSeconds = 1;
    return s3::Client(config).PutObject("bkt", "k", "payload", md5Base64("payload"), {});
  };
  // The refusal names the endpoint and has no transport error in it, which shows that the client
  // checks the endpoint before it connects.
  EXPECT_EQ(put(remote, kToken).message(),
            "PutObject \"bkt/k\": refusing to send the session token of temporary credentials in the clear to " +
                remote + ": use https, or a loopback address");
  // Sent: it fails only by the network (the address is not reached, or not at all on this machine).
  Status keysOnly = put(remote, "");
  EXPECT_FALSE(keysOnly.ok());
  EXPECT_EQ(keysOnly.message().find("session token"), std::string::npos) << keysOnly.message();
  FakeServer local;
  local.On("PUT", "/bkt/k", {200, "", "", {}});
  EXPECT_TRUE(put(local.Url(), kToken).ok());
  EXPECT_EQ(local.Requests().at(0).Header("x-amz-security-token"), kToken);
}

// Every attempt that is made again is announced with its reason and its wait; a port that
// refuses the connection is given up after three attempts, one that accepts and never answers
// by the time limits of each attempt.
TEST(S3Requests, RetriesAreAnnouncedAndARefusedConnectionIsGivenUpSoon) {
  int silentPort = 0;
  // The system completes connections into the listen backlog without an accept, so connecting
  // succeeds and the request then waits for an answer that never comes.
  test::SocketFd silent = test::BindLoopback(8, &silentPort);  // listens, never accepts
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::ClosedPort());
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silentPort);
  struct Case {
    std::string endpoint;
    // Counts the first attempt too, so the number of announced lines is one less.
    int attempts;
    std::string reason;
  } cases[] = {
      {refused, 3, "HeadObject \"bkt/k\": HEAD \"" + refused + "/bkt/k\": "},
      {quiet, 2,
       "HeadObject \"bkt/k\": the transfer with the server at " + quiet + " moved less than 1 KiB a second for 1 seconds"},
  };
  for (const auto& c : cases) {
    s3::ClientConfig config;
    config.region = "eu-west-3";
    config.endpoint = c.endpoint;
    config.pathStyle = true;
    config.credentials = s3::FixedCredentials({"AKIDEXAMPLE", kSecret, "", {}});
    config.retry.baseDelay = std::chrono::milliseconds(1);
    // The refused case is allowed ten attempts and must still stop after three, so that limit
    // comes from the client. The silent case waits out its time limit on each attempt, and two
    // attempts keep it short.
    config.retry.maxAttempts = c.endpoint == quiet ? 2 : 10;
    config.connectTimeoutSeconds = 1;
    config.lowSpeedSeconds = 1;
    std::vector<std::string> lines;
    config.announceRetry = [&](const std::string& line) { lines.push_back(line); };
    auto head = s3::Client(config).HeadObject("bkt", "k");
    ASSERT_FALSE(head.ok()) << c.endpoint;
    EXPECT_TRUE(StartsWith(head.message(), c.reason)) << head.message();
    ASSERT_EQ(lines.size(), size_t(c.attempts - 1)) << c.endpoint;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(StartsWith(lines[i], "[s3] " + c.reason)) << lines[i];
      // The first line announces attempt 2, hence i + 2. The total is the limit in force: a
      // refused connection says "of 3" although maxAttempts is 10. The wait of about a millisecond
      // prints as 0.0.
      EXPECT_TRUE(EndsWith(lines[i], Format("; trying again in 0.0 seconds (attempt %zu of %d)\n", i + 2, c.attempts)))
          << lines[i];
    }
  }
  // The socket has to stay open until both cases have run; closed earlier, the silent port would
  // refuse connections like the other one.
  test::CloseSocket(silent);
}

// A multipart service whose answers the test decides per part; records every request.
struct MultipartService {
  FakeServer server;
  std::function<FakeResponse(int64_t part)> onPart = [](int64_t) { return FakeResponse{200, "", "", {}}; };
  std::vector<FakeResponse> onComplete = {{200, "<CompleteMultipartUploadResult/>", "application/xml", {}}};
  std::atomic<size_t> completes{0};

  MultipartService() {
    server.SetHandler([this](const RecordedRequest& request) -> FakeResponse {
      // Must come before the general POST branch below, which treats the remaining POST requests
      // as completions.
      if (request.method == "POST" && EndsWith(request.target, "?uploads="))
        return {200, "<InitiateMultipartUploadResult><UploadId>UP1</UploadId></InitiateMultipartUploadResult>",
                "application/xml", {}};
      if (request.method == "PUT") {
        // 11 is the length of "partNumber="; stoll stops at the '&' that follows the number.
        int64_t nr = std::stoll(request.target.substr(request.target.find("partNumber=") + 11));
        FakeResponse first = onPart(nr);
        // Only a plain 200 without headers gets a made-up ETag, so a test can return a failure or
        // headers of its own unchanged. The number in the tag lets the completion body be checked
        // part by part.
        if (first.headers.empty() && first.status == 200) first.headers = {{"ETag", Format("\"etag-%lld\"", (long long)nr)}};
        return first;
      }
      // Each completion takes the next answer and the last one repeats: with two answers the
      // indexes are 0, 1, 1. The list must hold at least one answer.
      if (request.method == "POST") return onComplete[std::min(completes++, onComplete.size() - 1)];
      if (request.method == "DELETE") return {204, "", "", {}};
      return {400, "", "", {}};
    });
  }
  // The text is matched anywhere in the target. "?uploadId=" finds completions but neither the
  // start of an upload, which has "?uploads=", nor a part, where the id comes after '&'.
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& contains = "") {
    std::vector<RecordedRequest> out;
    for (auto& r : server.Requests())
      if (r.method == method && r.target.find(contains) != std::string::npos) out.push_back(r);
    return out;
  }
};

std::string bigFile(size_t size) {
  std::string path = test::MakeTempDir("s3-upload") + "/chunk-000001.000000";
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = char(i * 7 + i / 4096);
  test::WriteFile(path, content);
  return path;
}

// Runs the upload with a deadline, so that a thread left waiting fails the test instead of hanging it.
Status uploadWithin(std::chrono::seconds limit, s3::Client& client, int concurrency, const std::string& path) {
  // The thread below shares ownership of the task, so the task lives until the thread is done with
  // it. The path is copied for the same reason, while the client is only referenced and must
  // outlive the upload.
  auto task = std::make_shared<std::packaged_task<Status()>>([&client, concurrency, path] {
    test::RecordingStoreLog log;
    OptimizedS3Uploader uploader(client, concurrency, log);
    return uploader.Upload(path, "bkt", "db/chunk", "0123456789abcdef0123456789abcdef");
  });
  auto result = task->get_future();
  // A detached thread with the future of a packaged_task lets the wait below end at the deadline;
  // a future from std::async would block in its destructor until the upload finished.
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the upload did not finish";
    // Returning is not possible here: the detached thread may still be using the caller's client
    // and server, which would be destroyed under it.
    std::abort();
  }
  return result.get();
}

TEST(S3Requests, MultipartUploadSendsEachPartWithItsMd5AndCompletesInPartOrder) {
  MultipartService svc;
  s3::Client client = clientFor(svc.server.Url());
  // Three full parts and one byte, so four parts with the last at its smallest.
  std::string path = bigFile(3 * 5242880 + 1);
  ASSERT_TRUE(uploadWithin(std::chrono::seconds(60), client, 3, path).ok());
  std::string content = test::ReadFile(path);
  auto create = svc.requests("POST", "?uploads=");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].Header("x-amz-meta-vantry-cli-md5"), "0123456789abcdef0123456789abcdef");
  auto parts = svc.requests("PUT");
  ASSERT_EQ(parts.size(), 4u);
  for (const auto& p : parts) {
    int64_t nr = std::stoll(p.target.substr(p.target.find("partNumber=") + 11));
    EXPECT_EQ(p.target, Format("/bkt/db/chunk?partNumber=%lld&uploadId=UP1", (long long)nr));
    // Part nr starts at (nr - 1) * 5242880, and substr cuts the length at the end of the content:
    // part 4 starts at 15728640 and is one byte long.
    std::string expected = content.substr(size_t(nr - 1) * 5242880, 5242880);
    EXPECT_TRUE(p.body == expected) << nr;
    EXPECT_EQ(p.Header("Content-MD5"), md5Base64(expected)) << nr;
    EXPECT_EQ(p.Header("x-amz-content-sha256"), s3::Sha256Hex(expected)) << nr;
  }
  auto complete = svc.requests("POST", "?uploadId=UP1");
  ASSERT_EQ(complete.size(), 1u);
  std::string partsXml;
  // The three workers may finish in any order, but the completion must list the parts by ascending
  // number, each with the ETag returned for it.
  for (int i = 1; i <= 4; ++i) partsXml += Format("<Part><PartNumber>%d</PartNumber><ETag>\"etag-%d\"</ETag></Part>", i, i);
  EXPECT_EQ(complete[0].body, "<?xml version=\"1.0\"?><CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/"
                              "2006-03-01/\">" + partsXml + "</CompleteMultipartUpload>");
  EXPECT_TRUE(svc.requests("DELETE").empty());
}

TEST(S3Requests, AFailedPartAbortsTheUploadAndReleasesEveryThread) {
  MultipartService svc;
  // The other parts are answered well after the failure of part 2, however loaded the machine.
  std::atomic<bool> failed{false};
  svc.onPart = [&](int64_t nr) {
    // A 400 with this code is not retried, so part 2 fails on its first answer.
    if (nr == 2) {
      failed = true;
      return FakeResponse{400, "<Error><Code>InvalidDigest</Code><Message>bad</Message></Error>", "application/xml", {}};
    }
    // Waits at most 1000 * 10 ms, about 10 seconds, so a part 2 that never arrives cannot block
    // the handler forever.
    for (int i = 0; i < 1000 && !failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Time for the failing worker to record its error; under Wine on a loaded machine that
    // takes longer than on Linux.
    std::this_thread::sleep_for(std::chrono::milliseconds(test::UnderWine() ? 1500 : 300));
    return FakeResponse{200, "", "", {}};
  };
  s3::Client client = clientFor(svc.server.Url());
  // Nine parts for three workers leave six that would be sent if the failure did not stop the
  // queue.
  std::string path = bigFile(9 * 5242880);
  Status st = uploadWithin(std::chrono::seconds(60), client, 3, path);
  EXPECT_EQ(st.message(), "failed to upload part: UploadPart \"bkt/db/chunk\": 400 Bad Request: InvalidDigest: bad");
  // Each worker sends at most the part it already held.
  EXPECT_LE(svc.requests("PUT").size(), 3u);
  // After the failure there must be no completion and exactly one abort, which carries the id from
  // the create answer.
  EXPECT_TRUE(svc.requests("POST", "?uploadId=").empty());
  auto abort = svc.requests("DELETE");
  ASSERT_EQ(abort.size(), 1u);
  EXPECT_EQ(abort[0].target, "/bkt/db/chunk?uploadId=UP1");
}

TEST(S3Requests, AFileThatShrinksDuringItsUploadIsAbortedNotCompleted) {
  // Six parts; with one worker the reader is at most two parts ahead of the part being sent, so
  // when the first part arrives the fourth has not been read yet. The file then loses half of it.
  MultipartService svc;
  std::string path = bigFile(6 * 5242880);
  std::atomic<bool> cut{false};
  svc.onPart = [&](int64_t nr) {
    // The exchange makes the cut happen once, even if part 1 were sent again. The file keeps
    // 15728640 + 2621440 = 18350080 bytes, so the read of part 4 gets half of what it asks for.
    if (nr == 1 && !cut.exchange(true)) std::filesystem::resize_file(path, 3 * 5242880 + 2621440);
    return FakeResponse{200, "", "", {}};
  };
  s3::Client client = clientFor(svc.server.Url());
  Status st = uploadWithin(std::chrono::seconds(60), client, 1, path);
  EXPECT_EQ(st.message(), "failed to read from large file, unexpected EOF: the file ended after 18350080 of the "
                          "31457280 bytes it had when the upload began");
  // Completing here would store an object made of the first parts only and report it as a finished
  // upload.
  EXPECT_TRUE(svc.requests("POST", "?uploadId=").empty()) << "a short upload must not be completed";
  EXPECT_EQ(svc.requests("DELETE").size(), 1u);
}

TEST(S3Requests, CompletionAnsweredWithAnErrorBody) {
  // S3 can answer a completion with status 200 and still put an error in the body, so the client
  // has to read the body before it reports success.
  FakeResponse internal{200, "<Error><Code>InternalError</Code><Message>try again</Message></Error>", "application/xml", {}};
  FakeResponse invalid{200, "<Error><Code>InvalidPart</Code><Message>gone</Message></Error>", "application/xml", {}};
  FakeResponse done{200, "<CompleteMultipartUploadResult/>", "application/xml", {}};
  struct Case {
    std::vector<FakeResponse> answers;
    std::string error;
    size_t completes, aborts;
  };
  // InvalidPart is final: one completion, then an abort. InternalError is tried again, and after
  // the success on the second completion nothing is aborted.
  for (const auto& c : std::vector<Case>{
           {{invalid}, "CompleteMultipartUpload \"bkt/db/chunk\": 200 OK: InvalidPart: gone", 1, 1},
           {{internal, done}, "", 2, 0},
       }) {
    MultipartService svc;
    svc.onComplete = c.answers;
    s3::Client client = clientFor(svc.server.Url());
    Status st = uploadWithin(std::chrono::seconds(60), client, 2, bigFile(5242881));
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(svc.requests("POST", "?uploadId=").size(), c.completes);
    EXPECT_EQ(svc.requests("DELETE").size(), c.aborts);
  }
}

TEST(S3Requests, OverlappedUploadsSendTheNextFilesPartsWhileTheLastOnesAreInFlightAndTellTheirEnds) {
  // File a's parts are not answered until a part of file b has arrived: b's upload can only
  // begin once a's call has returned with its parts still in flight. b's completion fails.
  std::mutex m;
  // The handler uses these objects by reference. They are declared before the server, so they are
  // still alive while it shuts down.
  std::condition_variable arrived;
  bool partOfB = false;
  std::atomic<bool> heldWithoutB{false};
  FakeServer server;
  server.SetHandler([&](const RecordedRequest& r) -> FakeResponse {
    // The last letter of the key becomes part of the upload id, UPa or UPb, which ties the later
    // requests to their file.
    const std::string key = r.target.substr(0, r.target.find('?'));
    if (r.method == "POST" && EndsWith(r.target, "?uploads="))
      return {200, "<InitiateMultipartUploadResult><UploadId>UP" + key.substr(key.size() - 1) +
                       "</UploadId></InitiateMultipartUploadResult>",
              "application/xml", {}};
    if (r.method == "PUT") {
      // The wait further down releases this lock while it blocks, so the handler for a part of b
      // can get in and set partOfB.
      std::unique_lock<std::mutex> lock(m);
      if (key == "/bkt/db/b") {
        partOfB = true;
        arrived.notify_all();
      } else if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return partOfB; })) {
        // The wait is limited to 30 seconds: if b's parts really waited for a's, the test would
        // fail on this flag and not hang.
        heldWithoutB = true;
      }
      return {200, "", "", {{"ETag", "\"e\""}}};
    }
    if (r.method == "POST" && key == "/bkt/db/b")
      return {200, "<Error><Code>InvalidPart</Code><Message>gone</Message></Error>", "application/xml", {}};
    if (r.method == "POST") return {200, "<CompleteMultipartUploadResult/>", "application/xml", {}};
    if (r.method == "DELETE") return {204, "", "", {}};
    return {400, "", "", {}};
  });
  s3::Client client = clientFor(server.Url());
  test::RecordingStoreLog log;
  // Held by pointer so that the test can destroy the uploader before it looks at the requests.
  auto uploader = std::make_unique<OptimizedS3Uploader>(client, 3, log);
  uploader->OverlapUploads();
  const std::string sum = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(uploader->Upload(bigFile(5242880 + 1), "bkt", "db/a", sum).ok());
  // Upload succeeds for b although its completion is going to fail: with overlapping on, that
  // result is not known yet and is told by Settle.
  EXPECT_TRUE(uploader->Upload(bigFile(5242880 + 1), "bkt", "db/b", sum).ok());
  auto failure = uploader->Settle(true);
  EXPECT_FALSE(heldWithoutB) << "b's parts waited for a's";
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->key, "db/b");
  EXPECT_EQ(failure->status.message(), "CompleteMultipartUpload \"bkt/db/b\": 200 OK: InvalidPart: gone");
  EXPECT_EQ(uploader->Settle(false)->key, "db/b") << "the failure stays told";
  // The requests are read after the uploader is gone, so that whatever it still sends while it
  // shuts down is included.
  uploader.reset();
  std::vector<std::string> ends;
  for (const auto& r : server.Requests())
    if ((r.method == "POST" && r.target.find("?uploadId=") != std::string::npos) || r.method == "DELETE")
      ends.push_back(r.method + " " + r.target);
  // The two uploads may end in either order, so the list is sorted before it is compared. It must
  // show one completion for each file and an abort for b alone.
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"DELETE /bkt/db/b?uploadId=UPb", "POST /bkt/db/a?uploadId=UPa",
                                            "POST /bkt/db/b?uploadId=UPb"}));
}

TEST(S3Requests, RenameOfAnObjectAboveFiveGiBCopiesItInParts) {
  const int64_t size = int64_t(6) << 30;  // 12 parts of 512 MiB
  auto ok = [](const std::string& body) {
    return Format("HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", body.size()) + body;
  };
  // The replies are handed out by position, not by request: HEAD, create, 12 part copies,
  // completion and delete, 16 in all. The part replies are identical, so the order in which the
  // copies arrive does not matter.
  std::vector<std::string> replies = {
      Format("HTTP/1.1 200 OK\r\nContent-Length: %lld\r\nx-amz-meta-vantry-cli-md5: 00ff\r\n\r\n", (long long)size),
      ok("<InitiateMultipartUploadResult><UploadId>U</UploadId></InitiateMultipartUploadResult>")};
  for (int i = 0; i < 12; ++i) replies.push_back(ok("<CopyPartResult><ETag>\"c\"</ETag></CopyPartResult>"));
  replies.push_back(ok("<CompleteMultipartUploadResult/>"));
  replies.push_back("HTTP/1.1 204 No Content\r\n\r\n");
  RawHttpServer server(replies);
  // The settings hold no endpoint, so the store gets the loopback server from the environment, and
  // the variable has to be set before the store is made.
  vantry::test::SetEnv("AWS_ENDPOINT_URL_S3", server.Url());
  test::TestStoreOutput output;
  S3StoreSettings settings;
  settings.S3Bucket = "bkt";
  settings.AwsRegion = "us-east-1";
  settings.AwsAccessKeyId = "AKIDEXAMPLE";
  settings.AwsSecretKey = kSecret;
  auto store = BackupDestinationS3::Make(settings, output.Output());
  // Setup must not send a request, because the first reply is meant for the HEAD of the rename.
  ASSERT_TRUE((*store)->setup().ok());
  Status st = (*store)->renameFile("db/index/big.updated", "db/index/big");
  ASSERT_TRUE(st.ok()) << st.message();

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), replies.size());
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(reqs[1].target, "/bkt/db/index/big?uploads=");
  // A multipart copy does not take over the metadata of the source object, so the checksum read by
  // HEAD has to be set again when the upload is created.
  EXPECT_EQ(reqs[1].Header("x-amz-meta-vantry-cli-md5"), "00ff");
  // A set, because the copies may arrive in any order; the part number in front ties each range to
  // its part.
  std::set<std::string> ranges;
  for (size_t i = 2; i < 14; ++i) {
    EXPECT_EQ(reqs[i].Header("x-amz-copy-source"), "bkt/db/index/big.updated");
    int64_t nr = std::stoll(reqs[i].target.substr(reqs[i].target.find("partNumber=") + 11));
    ranges.insert(Format("%lld:%s", (long long)nr, reqs[i].Header("x-amz-copy-source-range").c_str()));
  }
  std::set<std::string> expected;
  // A part is 2^29 bytes and both ends of a range are inclusive: part 1 is 0-536870911 and part 12
  // is 5905580032-6442450943, the last byte of the object.
  for (int64_t nr = 1; nr <= 12; ++nr)
    expected.insert(Format("%lld:bytes=%lld-%lld", (long long)nr, (long long)((nr - 1) << 29), (long long)((nr << 29) - 1)));
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(reqs[14].target, "/bkt/db/index/big?uploadId=U");
  // The old object is deleted last, after the completion, so a copy that fails midway leaves the
  // source in place.
  EXPECT_EQ(reqs[15].method, "DELETE");
  EXPECT_EQ(reqs[15].target, "/bkt/db/index/big.updated");
  vantry::test::UnsetEnv("AWS_ENDPOINT_URL_S3");
}

}  // namespace
}  // namespace vantry
