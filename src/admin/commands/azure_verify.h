// admin azure_verify: reads a backup in two containers of an Azure storage account back, every
// byte once, and checks it without restoring it.
#pragma once

#include <string>

#include "admin/backup/store_options.h"
#include "admin/commands/store_verify.h"
#include "cli/command.h"

namespace vantry {

struct AzureVerifyArguments {
  // -storageaccountname, -storageaccountkey, -databasecontainer, -indexcontainer, -maxretrycount
  AzureStoreOptions Store;
  // -readconcurrency, -treatwarningsaserrors
  StoreVerifySettings Verify;
};

class AzureVerify : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override {
    return "Verifies a Vantry database backup in Azure Blob Storage without restoring it";
  }
  int Run(const std::vector<std::string>& args) override;
};

}  // namespace vantry
