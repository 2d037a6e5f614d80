// admin azure_restore: restores the database from two containers of an Azure storage account.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"

namespace vantry {

struct AzureRestoreArguments {
  std::string DatabaseSource;
  std::string IndexSource;
  std::string StorageAccountName;
  std::string StorageAccountKey;
  std::string DatabaseContainer;
  std::string IndexContainer;
  int64_t MaxRetryCount = 3;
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
