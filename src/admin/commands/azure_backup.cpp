#include "admin/commands/azure_backup.h"

#include "admin/backup/backup_command.h"
#include "admin/backup/backup_destination_azure.h"
#include "base/strings.h"

namespace vantry {

std::string AzureBackup::Help() {
  return TrimSpace(R"(
Usage: azure_backup [options]
  Backs up the Vantry database to the specified container in Azure Blob Storage
Options:
  -databasesource             The location of the Vantry database
  -indexsource                The location of the Vantry index (default: databasesource/index)
  -differential               Backup only new or changed files
  -deleteextra                Delete extraneous files from the destination (with -differential only)
  -storageaccountname         The name of the storage account
  -storageaccountkey          The account key of the storage account (found in 'security | access keys' on azure)
  -databasecontainer          The destination container of the database backup
  -indexcontainer             The destination container of the index backup (default: databasecontainer-index)
  -maxretrycount              The number of times to retry an upload before cancelling the backup (default: 3)
  -y                          Automatically confirm prompt to delete files from the destination directory

  Please specify the global --serverurl option on the command line to check if there is an ongoing scavenge before doing the backup
)");
}

int AzureBackup::Run(const std::vector<std::string>& args) {
  AzureBackupArguments arguments;
  FlagSet flags = NewFlagSet("azure_backup");
  flags.String("databasesource", &arguments.DatabaseSource, "");
  flags.String("indexsource", &arguments.IndexSource, "");
  flags.Bool("differential", &arguments.Differential, false);
  flags.String("storageaccountname", &arguments.StorageAccountName, "");
  flags.String("storageaccountkey", &arguments.StorageAccountKey, "");
  flags.String("databasecontainer", &arguments.DatabaseContainer, "");
  flags.String("indexcontainer", &arguments.IndexContainer, "");
  flags.Int64("maxretrycount", &arguments.MaxRetryCount, 3);
  flags.Bool("y", &arguments.AutoYes, false);
  flags.Bool("deleteextra", &arguments.DeleteExtra, false);
  if (!ParseFlags(flags, args)) return 1;

  auto buildStore = [&] {
    if (arguments.IndexContainer.empty()) arguments.IndexContainer = arguments.DatabaseContainer + "-index";
    return std::make_unique<BackupDestinationAzure>(arguments.DatabaseContainer, arguments.IndexContainer,
                                                    arguments.StorageAccountName, arguments.StorageAccountKey,
                                                    arguments.MaxRetryCount);
  };
  return RunBackupCommand(ui_, config_,
                          {.required = {{"databasesource", arguments.DatabaseSource},
                                        {"storageaccountname", arguments.StorageAccountName},
                                        {"storageaccountkey", arguments.StorageAccountKey},
                                        {"databasecontainer", arguments.DatabaseContainer}},
                           .databaseSource = arguments.DatabaseSource,
                           .indexSource = arguments.IndexSource,
                           .buildStore = buildStore,
                           .secrets = {{"storage account key", arguments.StorageAccountKey}}},
                          arguments.Differential, arguments.AutoYes, arguments.DeleteExtra);
}

}  // namespace vantry
