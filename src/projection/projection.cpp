// The projections group's leaf table.
// Adding a leaf (a command word of this group):
// 1. commands/<word>.h and .cpp: a LeafCommand with Help, Synopsis and Run, its options in one table in Run;
// 2. its header included here, its row Leaf<Type>("<word>") below and its word in the synopsis line;
// 3. its black-box tests in tests/projection/commands/<word>_test.cpp.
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
