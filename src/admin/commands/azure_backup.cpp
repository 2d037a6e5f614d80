#include "admin/commands/azure_backup.h"

#include "admin/backup/store_command_runner.h"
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
  arguments.Database.Declare(flags);
  arguments.Store.Declare(flags);
  flags.Bool("differential", &arguments.Differential, false);
  flags.Bool("y", &arguments.AutoYes, false);
  flags.Bool("deleteextra", &arguments.DeleteExtra, false);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireAzureOptions(ui_, &arguments.Database, arguments.Store)) return 1;
  return RunBackup(ui_, config_, arguments.Database, arguments.Store, arguments.Differential, arguments.AutoYes,
                   arguments.DeleteExtra);
}

}  // namespace vantry
