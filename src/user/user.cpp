// The user group's leaf table.
// Adding a leaf (a command word of this group):
// 1. commands/<word>.h and .cpp: a LeafCommand with Help, Synopsis and Run, its options in one table in Run;
// 2. its header included here, its row Leaf<Type>("<word>") below and its word in the synopsis line;
// 3. its black-box tests in tests/user/commands/<word>_test.cpp.
#include "user/user.h"

#include "user/commands/add.h"
#include "user/commands/change_password.h"
#include "user/commands/delete.h"
#include "user/commands/disable.h"
#include "user/commands/enable.h"
#include "user/commands/list.h"
#include "user/commands/reset_password.h"
#include "user/commands/update.h"

namespace vantry {

std::unique_ptr<Command> NewUserGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "user", "Vantry CLI user",
      "user (add, change_password, delete, disable, update, enable, list, reset_password)",
      std::vector<LeafEntry>{
      Leaf<user::Add>("add"),
      Leaf<user::ChangePassword>("change_password"),
      Leaf<user::Delete>("delete"),
      Leaf<user::Disable>("disable"),
      Leaf<user::Enable>("enable"),
      Leaf<user::List>("list"),
      Leaf<user::ResetPassword>("reset_password"),
      Leaf<user::Update>("update"),
      });
}

}  // namespace vantry
