// What restore_checkpoint reads from the checkpoint stream's page and the event it writes back.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace vantry::projections {

struct Entry {
  std::string EventType;
  std::string MetaData;
  bool MetaDataIsText = false;  // false when the member is missing or not a JSON text
};

struct Entries {
  std::vector<Entry> Entries;
};

// The "Entries" member and each entry's "EventType" and "MetaData", in any letter case. A body
// that does not parse has no entries; entries that are not objects are an error.
vantry::Result<Entries> ParseCheckpointEntries(const std::string& body);

// The metadata of the page's last entry, the checkpoint to go back to. A page without entries,
// or whose last entry carries no metadata text, has nothing to restore: writing a checkpoint
// without its position would make the projection lose its place.
vantry::Result<std::string> MetaDataToRestore(const std::string& body);

// The events body appending one "$ProjectionCheckpoint" event with empty data and the metadata.
std::string CheckpointEvents(const std::string& eventId, const std::string& metaData);

}  // namespace vantry::projections
