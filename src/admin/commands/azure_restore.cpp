#include "admin/commands/azure_restore.h"

#include "admin/backup/backup_command.h"
#include "admin/backup/backup_destination_azure.h"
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
  flags.String("databasesource", &arguments.DatabaseSource, "");
  flags.String("indexsource", &arguments.IndexSource, "");
  flags.String("storageaccountname", &arguments.StorageAccountName, "");
  flags.String("storageaccountkey", &arguments.StorageAccountKey, "");
  flags.String("databasecontainer", &arguments.DatabaseContainer, "");
  flags.String("indexcontainer", &arguments.IndexContainer, "");
  flags.Int64("maxretrycount", &arguments.MaxRetryCount, 3);
  flags.Bool("y", &arguments.AutoYes, false);
  if (!ParseFlags(flags, args)) return 1;

  auto buildStore = [&] {
    if (arguments.IndexContainer.empty()) arguments.IndexContainer = arguments.DatabaseContainer + "-index";
    return std::make_unique<BackupDestinationAzure>(arguments.DatabaseContainer, arguments.IndexContainer,
                                                    arguments.StorageAccountName, arguments.StorageAccountKey,
                                                    arguments.MaxRetryCount);
  };
  return RunRestoreCommand(ui_, config_,
                           {.required = {{"databasesource", arguments.DatabaseSource},
                                         {"storageaccountname", arguments.StorageAccountName},
                                         {"storageaccountkey", arguments.StorageAccountKey},
                                         {"databasecontainer", arguments.DatabaseContainer}},
                            .databaseSource = arguments.DatabaseSource,
                            .indexSource = arguments.IndexSource,
                            .buildStore = buildStore,
                           .secrets = {{"storage account key", arguments.StorageAccountKey}}},
                           arguments.AutoYes);
}

}  // namespace vantry
