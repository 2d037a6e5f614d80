// admin azure_backup: backs the database up to two containers of an Azure storage account.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"

namespace vantry {

struct AzureBackupArguments {
  std::string DatabaseSource;
  std::string IndexSource;
  bool Differential = false;
  std::string StorageAccountName;
  std::string StorageAccountKey;
  std::string DatabaseContainer;
  std::string IndexContainer;
  int64_t MaxRetryCount = 3;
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
