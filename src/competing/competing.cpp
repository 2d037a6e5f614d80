// The competing group's leaf table.
// Adding a leaf (a command word of this group):
// 1. commands/<word>.h and .cpp: a LeafCommand with Help, Synopsis and Run, its options in one table in Run;
// 2. its header included here, its row Leaf<Type>("<word>") below and its word in the synopsis line;
// 3. its black-box tests in tests/competing/commands/<word>_test.cpp.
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
