// credential_process helpers: what their output must look like, and how a helper that fails,
// prints nonsense, hands out expired credentials or hangs is reported, never with its output.
#include "cloud/s3/credential_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run_cli.h"

namespace vantry::s3 {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecret = "PrOcEsS/SeCrEt";
const Clock::time_point kNow = *ParseIsoTime("2030-06-01T00:00:00Z");

TEST(CredentialProcess, OutputDocuments) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // empty: credentials expected
  };
  const std::string keys = std::string("\"AccessKeyId\":\"AKPROC\",\"SecretAccessKey\":\"") + kSecret + "\"";
  for (const auto& c : std::vector<Case>{
           {"long-term keys", "{\"Version\":1," + keys + "}", ""},
           {"temporary keys",
            "{\"Version\":1," + keys + ",\"SessionToken\":\"TOK\",\"Expiration\":\"2030-06-01T01:00:00Z\"}", ""},
           {"expired", "{\"Version\":1," + keys + ",\"Expiration\":\"2030-05-31T23:59:59Z\"}",
            "the credentials it printed expired at 2030-05-31T23:59:59Z"},
           {"no version", "{" + keys + "}", "its output has no Version"},
           {"another version", "{\"Version\":2," + keys + "}", "its output has a Version other than 1"},
           {"version as text", "{\"Version\":\"1\"," + keys + "}", "its output has a Version other than 1"},
           {"no secret", "{\"Version\":1,\"AccessKeyId\":\"AKPROC\"}",
            "its output lacks AccessKeyId or SecretAccessKey"},
           {"a number for a key",
            "{\"Version\":1,\"AccessKeyId\":7,\"SecretAccessKey\":\"" + std::string(kSecret) + "\"}",
            "its output has a value that is not a text"},
           {"bad expiration", "{\"Version\":1," + keys + ",\"Expiration\":\"" + kSecret + "\"}",
            "its output has an unreadable Expiration"},
           {"broken JSON", "{\"Version\":1," + keys, "its output is not a JSON object"},
           {"not an object", "[\"" + std::string(kSecret) + "\"]", "its output is not a JSON object"},
       }) {
    auto got = ParseProcessCredentials(c.json, kNow);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
    EXPECT_EQ(got->accessKeyId, "AKPROC");
    EXPECT_EQ(got->secretKey, kSecret);
  }
  auto temporary = ParseProcessCredentials(
      "{\"Version\":1," + keys + ",\"SessionToken\":\"TOK\",\"Expiration\":\"2030-06-01T01:00:00Z\"}", kNow);
  EXPECT_EQ(temporary->sessionToken, "TOK");
  EXPECT_EQ(temporary->expiration, ParseIsoTime("2030-06-01T01:00:00Z"));
}

TEST(CredentialProcess, HelpersThatFailAreReportedWithoutTheirOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "the credential helpers of this test are shell scripts";
#endif
  std::string dir = test::MakeTempDir("cred-process");
  auto script = [&](const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    test::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
  };
  const std::string doc = std::string("{\"Version\": 1, \"AccessKeyId\": \"AKPROC\", \"SecretAccessKey\": \"") +
                          kSecret + "\", \"SessionToken\": \"TOK\", \"Expiration\": \"2030-06-01T01:00:00Z\"}";
  struct Case {
    const char* name;
    std::string command;
    std::string error;  // empty: credentials expected
  };
  for (const auto& c : std::vector<Case>{
           {"good", script("good", "cat <<'EOF'\n" + doc + "\nEOF\n"), ""},
           {"good, with arguments",
            script("args",
                   "[ \"$1\" = \"--profile\" ] && [ \"$2\" = \"my backups\" ] && cat <<'EOF'\n" + doc + "\nEOF\n") +
                " --profile \"my backups\"",
            ""},
           {"failing", script("failing", "echo '" + doc + "'\necho 'secret " + kSecret + "' >&2\nexit 2\n"),
            "it ended with exit status 2"},
           {"malformed",
            script("malformed", "echo 'AccessKeyId=AKPROC SecretAccessKey=" + std::string(kSecret) + "'\n"),
            "its output is not a JSON object"},
           {"expired",
            script("expired", "echo '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"" +
                                  std::string(kSecret) + "\",\"Expiration\":\"2001-01-01T00:00:00Z\"}'\n"),
            "the credentials it printed expired at 2001-01-01T00:00:00Z"},
           {"slow", script("slow", "sleep 20\necho '" + doc + "'\n"), "it did not finish within 700 ms"},
           // Stopped at the limit, whatever its broken pipe makes it end with.
           {"talkative", script("talkative", "head -c 3000000 /dev/zero\n"), "it printed more than 1048576 bytes"},
           // Done once the helper itself has exited, though what it started still holds its output.
           {"leaves a child", script("child", "cat <<'EOF'\n" + doc + "\nEOF\nsleep 5 &\n"), ""},
           {"not there", dir + "/missing", "cannot start \"" + dir + "/missing\": No such file or directory"},
           {"unbalanced quote", "\"" + dir + "/good", "cannot read the command line: unterminated double quote"},
       }) {
    auto got = RunCredentialProcess(c.command, 700ms, kNow);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.message(), c.error) << c.name;
      EXPECT_EQ(got.message().find(kSecret), std::string::npos) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
    EXPECT_EQ(got->secretKey, kSecret) << c.name;
    EXPECT_EQ(got->sessionToken, "TOK") << c.name;
  }
}

}  // namespace
}  // namespace vantry::s3
