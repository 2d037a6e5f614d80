// The competing group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
#include "competing/competing.h"

namespace vantry {

std::unique_ptr<Command> NewCompetingGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "competing", "Vantry CLI competing",
      "competing (list, create, update)",
      std::vector<LeafEntry>{
      Unavailable("create", "Create a new subscription"),
      Unavailable("delete", "Delete an existing subscription"),
      Unavailable("list", "List the subscriptions"),
      Unavailable("update", "Update an existing subscription"),
      });
}

}  // namespace vantry
