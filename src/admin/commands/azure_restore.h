// admin azure_restore: restores the database from two containers of an Azure storage account.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "cli/command.h"

namespace vantry {

struct AzureRestoreArguments {
  LocalDatabaseOptions Database;  // -databasesource, -indexsource
  // -storageaccountname, -storageaccountkey, -databasecontainer, -indexcontainer, -maxretrycount
  AzureStoreOptions Store;
  bool AutoYes = false;
};

class AzureRestore : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Restores an Vantry database from a specified container in Azure Blob Storage"; }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
