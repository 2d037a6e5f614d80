// fuzz-sources: src/cli/*.cpp src/platform/clock*.cpp src/web/*.cpp src/config/*.cpp src/platform/console*.cpp src/platform/paths_posix.cpp src/platform/files*.cpp src/platform/environment_posix.cpp src/projection/commands/stall_feed.cpp src/projection/commands/checkpoint_page.cpp src/projection/commands/list.cpp src/user/commands/list.cpp src/base/*.cpp
// fuzz-libs: -lcurl -lssl -lcrypto -lre2 -lpthread
// fuzz-options: -dict=tests/fuzz/user_projection_replies.dict -max_len=65536
// Server replies as the user and projections commands read them: listings, a projection's
// status and position, the feed pages the stall check walks and the checkpoint page. The input
// is split at 0x1E: the first part is the status reply, the others are the pages served in turn
// (a part beginning with "!" is answered 404). None of it may crash or loop, and a restored
// checkpoint must carry the metadata over unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "projection/commands/checkpoint_page.h"
#include "projection/commands/list.h"
#include "projection/commands/stall_feed.h"
#include "user/commands/list.h"
#include "web/json_text.h"

using namespace vantry::projections;

namespace {

std::vector<std::string> splitParts(const std::string& input) {
  std::vector<std::string> parts(1);
  for (char c : input) {
    if (c == '\x1e') parts.emplace_back();
    else parts.back().push_back(c);
  }
  return parts;
}

void checkCheckpoint(const std::string& body) {
  auto meta = MetaDataToRestore(body);
  if (!meta.ok()) return;
  auto written = nlohmann::json::parse(CheckpointEvents("0b7d8e4a-1111-4222-8333-444455556666", *meta), nullptr, false);
  if (written.is_discarded() || !written.is_array() || written.size() != 1 || written[0]["MetaData"] != *meta)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = splitParts(std::string(reinterpret_cast<const char*>(data), size));

  std::string position = ParseProjectionStatus(parts[0]).Position;
  if (IsLogPosition(position)) {
    auto log = ParseLogPosition(position);
    if (log.ok() && log->Commit >= 0 && log->Prepare >= 0 && LogPositionText(*log).size() != 32) __builtin_trap();
  } else {
    (void)ParseStreamPositions(position);
  }

  const std::string server = "http://node:2113";
  size_t served = 1;
  PageFetcher fetch = [&](const std::string&) -> vantry::Result<PageReply> {
    if (served >= parts.size()) return vantry::Status::Error("connection refused");
    const std::string& part = parts[served++];
    if (!part.empty() && part[0] == '!') return PageReply{404, "404 Not Found", part};
    return PageReply{200, "200 OK", part};
  };
  auto entry = WalkToNonSystemEvent(server + "/streams/$all/head/backward/1?embed=body", server, fetch);
  if (entry.ok() && IsSystemEvent(*entry)) __builtin_trap();

  for (const std::string& part : parts) {
    (void)LastEventNumber(server + "/streams/a", PageReply{200, "200 OK", part});
    checkCheckpoint(part);
    (void)vantry::user::UsersTable(part);
    (void)ProjectionsTable(part);
    auto parsed = nlohmann::json::parse(part, nullptr, false);
    if (parsed.is_string()) {
      const std::string& text = parsed.get_ref<const std::string&>();
      if (nlohmann::json::parse(vantry::JsonQuote(text)) != parsed) __builtin_trap();
    }
  }
  return 0;
}
