// The competing group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
#include "competing/competing.h"

#include "competing/commands/create.h"
#include "competing/commands/delete.h"
#include "competing/commands/list.h"
#include "competing/commands/update.h"

namespace vantry {

std::unique_ptr<Command> NewCompetingGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "competing", "Vantry CLI competing",
      "competing (list, create, update)",
      std::vector<LeafEntry>{
      Leaf<competing::Create>("create"),
      Leaf<competing::Delete>("delete"),
      Leaf<competing::List>("list"),
      Leaf<competing::Update>("update"),
      });
}

}  // namespace vantry
