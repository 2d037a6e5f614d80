// The readers of what operators and peers hand the credential chain, on arbitrary bytes: the
// shared files' profiles, a credential_process command line and its output, and STS answers.
// None may crash, and no error may repeat the text it was given, which can hold secrets.
// fuzz-sources: src/cloud/s3/credentials.cpp src/cloud/s3/chain_file.cpp src/cloud/s3/shared_config.cpp src/cloud/s3/credential_process.cpp src/cloud/s3/sts.cpp src/cloud/s3/sigv4.cpp src/cloud/s3/retry.cpp src/web/http.cpp src/web/url_origin.cpp src/platform/helper_process*.cpp src/platform/files*.cpp src/platform/paths_posix.cpp src/platform/environment_posix.cpp src/base/*.cpp
// fuzz-libs: -lcurl -lssl -lcrypto -lpugixml
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/strings.h"
#include "cloud/s3/credential_process.h"
#include "cloud/s3/shared_config.h"
#include "cloud/s3/sts.h"
#include "platform/helper_process.h"

namespace {

// Short inputs can be part of any fixed text, and the fuzzer learns the fixed texts and feeds
// them back, so a message that holds its input only counts as quoting it when the message for
// the input with one byte changed holds that changed input too.
template <typename Parse>
void mustNotQuote(const std::string& message, const std::string& input, Parse parse) {
  if (input.size() < 24 || message.find(input) == std::string::npos) return;
  std::string changed = input;
  char& middle = changed[changed.size() / 2];
  middle = middle == '#' ? '%' : '#';
  auto again = parse(changed);
  if (!again.ok() && again.message().find(changed) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool configFile : {false, true}) {
    for (const auto& [name, settings] : vantry::s3::ParseProfiles(text, configFile)) {
      for (const auto& [key, value] : settings) {
        if (key.empty() || value.empty() || key != vantry::ToLower(key)) std::abort();
        if (vantry::TrimSpace(value) != value || vantry::TrimSpace(key) != key) std::abort();
      }
    }
  }
  auto words = vantry::platform::SplitCommandLine(text);
  if (words.ok() && words->empty()) std::abort();

  auto now = *vantry::s3::ParseIsoTime("2030-01-01T00:00:00Z");
  auto parseProcess = [&](const std::string& output) { return vantry::s3::ParseProcessCredentials(output, now); };
  auto process = parseProcess(text);
  if (!process.ok()) mustNotQuote(process.message(), text, parseProcess);
  for (const char* operation : {"AssumeRole", "AssumeRoleWithWebIdentity"}) {
    auto sts = vantry::s3::ParseStsResponse(text, operation);
    if (sts.ok() && (sts->accessKeyId.empty() || sts->secretKey.empty() || !sts->expiration)) std::abort();
  }
  return 0;
}
