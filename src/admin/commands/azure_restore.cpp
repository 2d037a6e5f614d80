#include "admin/commands/azure_restore.h"

#include "admin/backup/store_command_runner.h"
#include "base/strings.h"

namespace vantry {

std::string AzureRestore::Help() {
  return TrimSpace(R"(
Usage: azure_restore [options]
  Restores an Vantry database from a specified container in Azure Blob Storage
Options:
  -databasesource             The location of the Vantry database
  -indexsource                The location of the Vantry index (default: databasesource/index)
  -storageaccountname         The name of the storage account
  -storageaccountkey          The account key of the storage account (found in 'security | access keys' on azure)
  -databasecontainer          The container of the database backup
  -indexcontainer             The container of the index backup (default: databasecontainer-index)
  -maxretrycount              The number of times to retry a download before cancelling the restore (default: 3)
  -y                          Automatically confirm prompt to delete the files in the destination folders if they exist
)");
}

int AzureRestore::Run(const std::vector<std::string>& args) {
  AzureRestoreArguments arguments;
  FlagSet flags = NewFlagSet("azure_restore");
  arguments.Database.Declare(flags);
  arguments.Store.Declare(flags);
  flags.Bool("y", &arguments.AutoYes, false);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireAzureOptions(ui_, &arguments.Database, arguments.Store)) return 1;
  return RunRestore(ui_, config_, arguments.Database, arguments.Store, arguments.AutoYes);
}

}  // namespace vantry
