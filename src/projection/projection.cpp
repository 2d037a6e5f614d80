// The projections group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
#include "projection/projection.h"

namespace vantry {

std::unique_ptr<Command> NewProjectionsGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "projections", "Vantry CLI projections",
      "projections (delete, disable, enable, list, new, result, state, status, restore_checkpoint, has_stalled)",
      std::vector<LeafEntry>{
      Unavailable("delete", "Delete a projection"),
      Unavailable("disable", "Disable a projection"),
      Unavailable("enable", "Enable a projection"),
      Unavailable("has_stalled", "Determines whether a projection has possibly stalled"),
      Unavailable("list", "List all of the projections"),
      Unavailable("new", "Create a new projection"),
      Unavailable("restore_checkpoint", "Restore a previous checkpoint for a projection"),
      Unavailable("result", "Get the result of a projection"),
      Unavailable("state", "Get the state of a projection"),
      Unavailable("status", "Get the status of a projection"),
      });
}

}  // namespace vantry
