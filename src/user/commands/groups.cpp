#include "user/commands/groups.h"

namespace vantry::user {

std::string GroupList(bool isAdministrator, bool isOperations) {
  if (isOperations) return R"(["$ops"])";
  if (isAdministrator) return R"(["$admins"])";
  return "[]";
}

}  // namespace vantry::user
