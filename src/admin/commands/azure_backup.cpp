#include "admin/commands/azure_backup.h"

#include "admin/backup/backup_destination_azure.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/error_list.h"
#include "cli/strings.h"
#include "utils/utils.h"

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
  if (!manager.DoBackup(ui_, arguments.Differential, arguments.AutoYes, arguments.DeleteExtra)) {
    ui_.Error("[error] backup failed!");
    return 1;
  }
  return 0;
}

}  // namespace vantry
