// The user group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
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
