#include "admin/commands/azure_restore.h"

#include "admin/backup/backup_destination_azure.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/error_list.h"
#include "cli/strings.h"
#include "utils/utils.h"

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

  ErrorList errors;
  if (arguments.DatabaseSource.empty()) errors.Add("databasesource is a required field");
  if (arguments.StorageAccountName.empty()) errors.Add("storageaccountname is a required field");
  if (arguments.StorageAccountKey.empty()) errors.Add("storageaccountkey is a required field");
  if (arguments.DatabaseContainer.empty()) errors.Add("databasecontainer is a required field");
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }
  if (arguments.IndexSource.empty()) arguments.IndexSource = path::join(arguments.DatabaseSource, "index");
  if (arguments.IndexContainer.empty()) arguments.IndexContainer = arguments.DatabaseContainer + "-index";

  BackupSourceLocal source(arguments.DatabaseSource, arguments.IndexSource, config_);
  BackupDestinationAzure destination(arguments.DatabaseContainer, arguments.IndexContainer,
                                     arguments.StorageAccountName, arguments.StorageAccountKey,
                                     arguments.MaxRetryCount);
  BackupManager manager(source, destination);
  if (!manager.DoRestore(ui_, arguments.AutoYes)) {
    ui_.Error("[error] restore failed!");
    return 1;
  }
  return 0;
}

}  // namespace vantry
