// fuzz-sources: src/cli/*.cpp src/platform/clock*.cpp src/web/*.cpp src/config/*.cpp src/platform/console*.cpp src/platform/paths_posix.cpp src/platform/files*.cpp src/platform/environment_posix.cpp src/admin/commands/delete_streams.cpp src/admin/commands/calculate_stream_size.cpp src/competing/commands/*.cpp src/base/*.cpp
// fuzz-libs: -lcurl -lssl -lcrypto -lre2 -lpthread
// fuzz-options: -dict=tests/fuzz/stream_replies.dict -max_len=65536
// Server replies as the stream maintenance and subscription commands read them: feed pages,
// event sizes, the $streams statistics, subscription listings and refusal reasons. None of them
// may crash, however malformed or deeply nested.
#include <cstddef>
#include <cstdint>
#include <string>

#include "admin/commands/calculate_stream_size.h"
#include "admin/commands/delete_streams.h"
#include "competing/commands/list.h"
#include "competing/commands/settings_request.h"
#include "web/json_text.h"
#include "web/stream_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);

  auto object = vantry::ParseJsonObject(body);
  if (object.ok()) {
    (void)vantry::StreamsProjectionRunning(*object);
    auto page = vantry::ParseFeedPage(*object);
    if (page.ok()) {
      vantry::FeedWalk walk("first");
      if (!page->next.empty()) (void)walk.Advance(page->next);
      for (const auto& entry : page->entries) {
        (void)vantry::EntryStreamId(entry);
        auto size = vantry::EventSize(entry);
        if (size.ok()) {
          (void)vantry::ReadableBytes(*size);
          (void)vantry::WithThousandsSeparators(*size);
        }
      }
    }
  }
  if (auto parsed = vantry::ParseJson(body); parsed.ok()) (void)vantry::FormatJsonValue(*parsed);
  (void)vantry::competing::SubscriptionTable(body, false);
  (void)vantry::competing::SubscriptionTable(body, true);
  (void)vantry::competing::RefusalReason(body);
  return 0;
}
