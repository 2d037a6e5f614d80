// The projections group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
#include "projection/projection.h"

#include "projection/commands/delete.h"
#include "projection/commands/disable.h"
#include "projection/commands/enable.h"
#include "projection/commands/has_stalled.h"
#include "projection/commands/list.h"
#include "projection/commands/new.h"
#include "projection/commands/restore_checkpoint.h"
#include "projection/commands/result.h"
#include "projection/commands/state.h"
#include "projection/commands/status.h"

namespace vantry {

std::unique_ptr<Command> NewProjectionsGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "projections", "Vantry CLI projections",
      "projections (delete, disable, enable, list, new, result, state, status, restore_checkpoint, has_stalled)",
      std::vector<LeafEntry>{
      Leaf<projections::Delete>("delete"),
      Leaf<projections::Disable>("disable"),
      Leaf<projections::Enable>("enable"),
      Leaf<projections::HasStalled>("has_stalled"),
      Leaf<projections::List>("list"),
      Leaf<projections::New>("new"),
      Leaf<projections::RestoreCheckpoint>("restore_checkpoint"),
      Leaf<projections::GetResult>("result"),
      Leaf<projections::GetState>("state"),
      Leaf<projections::GetStatus>("status"),
      });
}

}  // namespace vantry
