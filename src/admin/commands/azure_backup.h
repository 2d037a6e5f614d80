// admin azure_backup: backs the database up to two containers of an Azure storage account.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "cli/command.h"

namespace vantry {

struct AzureBackupArguments {
  LocalDatabaseOptions Database;  // -databasesource, -indexsource
  // -storageaccountname, -storageaccountkey, -databasecontainer, -indexcontainer, -maxretrycount
  AzureStoreOptions Store;
  bool Differential = false;
  bool AutoYes = false;
  bool DeleteExtra = false;
};

class AzureBackup : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override {
    return "Backs up the Vantry database to the specified container in Azure Blob Storage";
  }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
