// The group list sent with a user account.
#pragma once

#include <string>

namespace vantry::user {

// ["$ops"] when operations is set (even with administrator: a user is never in both),
// ["$admins"] for administrator alone, [] otherwise.
std::string GroupList(bool isAdministrator, bool isOperations);

}  // namespace vantry::user
