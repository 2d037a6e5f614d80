#include "cloud/s3/credential_process.h"

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/time.h"
#include "platform/helper_process.h"

namespace vantry::s3 {

namespace {

// A credentials document is a few hundred bytes.
constexpr size_t kMaxOutput = 1 << 20;

std::string isoTime(Clock::time_point t) {
  return FormatIso8601(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

Result<Credentials> ParseProcessCredentials(const std::string& output, Clock::time_point now) {
  // The parser's own messages quote the input, which holds secrets.
  auto doc = nlohmann::json::parse(output, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Status::Error("its output is not a JSON object");
  auto version = doc.find("Version");
  if (version == doc.end()) return Status::Error("its output has no Version");
  if (!version->is_number_integer() || version->get<int64_t>() != 1)
    return Status::Error("its output has a Version other than 1");
  auto text = [&](const char* name, bool* wrongType) -> std::string {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) return "";
    if (!it->is_string()) {
      *wrongType = true;
      return "";
    }
    return it->get<std::string>();
  };
  bool wrongType = false;
  Credentials credentials2{
      text("AccessKeyId", &wrongType), text("SecretAccessKey", &wrongType), text("SessionToken", &wrongType), {}};
  std::string expiration = text("Expiration", &wrongType);
  if (wrongType) return Status::Error("its output has a value that is not a text");
  if (credentials2.accessKeyId.empty() || credentials2.secretKey.empty())
    return Status::Error("its output lacks AccessKeyId or SecretAccessKey");
  if (!expiration.empty()) {
    credentials2.expiration = ParseIsoTime(expiration);
    if (!credentials2.expiration) return Status::Error("its output has an unreadable Expiration");
    if (*credentials2.expiration <= now)
      return Status::Error("the credentials it printed expired at " + isoTime(*credentials2.expiration));
  }
  return credentials2;
}

Result<Credentials> RunCredentialProcess(const std::string& command, std::chrono::milliseconds timeout,
                                         Clock::time_point now) {
  auto run = platform::RunAndCapture(command, timeout, kMaxOutput);
  if (!run.ok()) return run.status();
  // A helper stopped for printing too much ends with the status of its broken pipe, if at all.
  if (run->outputTooLarge) return Status::Error(Format("it printed more than %zu bytes", kMaxOutput));
  if (run->exitCode != 0) return Status::Error("it ended with exit status " + std::to_string(run->exitCode));
  return ParseProcessCredentials(run->out, now);
}

}  // namespace vantry::s3
