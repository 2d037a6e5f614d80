// admin backup and admin restore: a backup kept in ordinary local directories.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "cli/command.h"

namespace vantry {

struct BackupArguments {
  LocalDatabaseOptions Database;  // -databasesource, -indexsource
  LocalStoreOptions Store;        // -databasedestination, -indexdestination
  bool Differential = false;
  bool AutoYes = false;
  bool DeleteExtra = false;
};

class Backup : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Backs up the Vantry database to the destination directory"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
