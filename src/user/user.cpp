// The user group's leaf table.
// Adding a leaf: write its class in commands/<word>.cpp with a header beside it,
// include the header here, and replace or add its row below (one row per command word).
#include "user/user.h"

namespace vantry {

std::unique_ptr<Command> NewUserGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "user", "Vantry CLI user",
      "user (add, change_password, delete, disable, update, enable, list, reset_password)",
      std::vector<LeafEntry>{
      Unavailable("add", "Add a user"),
      Unavailable("change_password", "Change the user password"),
      Unavailable("delete", "Delete a user"),
      Unavailable("disable", "Disable a user"),
      Unavailable("enable", "Enable a user"),
      Unavailable("list", "List all users"),
      Unavailable("reset_password", "Reset a user's password"),
      Unavailable("update", "Update a user"),
      });
}

}  // namespace vantry
