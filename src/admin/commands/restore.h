// admin restore: fills the local database directories from a backup in local directories.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "cli/command.h"

namespace vantry {

struct RestoreArguments {
  LocalDatabaseOptions Database;  // -databasesource, -indexsource
  LocalStoreOptions Store;        // -databasedestination, -indexdestination
  bool AutoYes = false;
};

class Restore : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override {
    return "Restores the Vantry database from the provided location to the destination directory";
  }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
