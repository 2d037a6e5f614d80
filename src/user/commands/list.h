// user list: all user accounts, as a table or as the server's own JSON.
#pragma once

#include "cli/command.h"
#include "base/status.h"

namespace vantry::user {

class List : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override { return "Usage: list [options]\n\tList all users"; }
  std::string Synopsis() override { return "List all users"; }
  int Run(const std::vector<std::string>& args) override;
};

// The users table of a list reply; errors carry the whole message to show.
Result<std::string> UsersTable(const std::string& body);

}  // namespace vantry::user
