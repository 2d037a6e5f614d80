#include "projection/commands/checkpoint_page.h"

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "web/json_text.h"

namespace vantry::projections {

vantry::Result<Entries> ParseCheckpointEntries(const std::string& body) {
  using nlohmann::json;
  Entries page;
  auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
  const auto* entries = FindMemberAnyCase(parsed, "Entries", json::value_t::array);
  if (!entries) return page;
  for (const auto& element : *entries) {
    if (!element.is_object()) return Status::Error("an entry of the checkpoint page is not an object");
    Entry entry;
    if (const auto* type = FindMemberAnyCase(element, "EventType", json::value_t::string))
      entry.EventType = type->get<std::string>();
    if (const auto* meta = FindMemberAnyCase(element, "MetaData", json::value_t::string)) {
      entry.MetaData = meta->get<std::string>();
      entry.MetaDataIsText = true;
    }
    page.Entries.push_back(std::move(entry));
  }
  return page;
}

vantry::Result<std::string> MetaDataToRestore(const std::string& body) {
  auto page = ParseCheckpointEntries(body);
  if (!page.ok()) return page.status();
  if (page->Entries.empty()) return Status::Error("the checkpoint page holds no entries");
  const Entry& last = page->Entries.back();
  if (!last.MetaDataIsText) return Status::Error("the last entry of the checkpoint page has no metadata text");
  return last.MetaData;
}

std::string CheckpointEvents(const std::string& eventId, const std::string& metaData) {
  return "[{\"EventId\":" + JsonQuote(eventId) + ",\"EventType\":\"$ProjectionCheckpoint\",\"Data\":\"\"," +
         "\"MetaData\":" + JsonQuote(metaData) + "}]";
}

}  // namespace vantry::projections
