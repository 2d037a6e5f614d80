#include "admin/commands/backup.h"

#include "admin/backup/backup_destination_local.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/error_list.h"
#include "cli/strings.h"
#include "utils/utils.h"

namespace vantry {

std::string Backup::Help() {
  return TrimSpace(R"(
Usage: backup [options]
  Backs up the Vantry database to the destination directory
Options:
  -databasesource             The location of the Vantry database
  -databasedestination        The backup destination
  -indexsource                The location of the Index files (default: databasesource/index)
  -indexdestination           The index backup destination (default: databasedestination/index)
  -differential               Backup only new or changed files
  -deleteextra                Delete extraneous files from the destination (with -differential only)
  -y                          Automatically confirm prompt to delete files from the destination directory

  Please specify the global --serverurl option on the command line to check if there is an ongoing scavenge before doing the backup
)");
}

int Backup::Run(const std::vector<std::string>& args) {
  BackupArguments arguments;
  FlagSet flags = NewFlagSet("backup");
  flags.String("databasesource", &arguments.DatabaseSource, "");
  flags.String("databasedestination", &arguments.DatabaseDestination, "");
  flags.String("indexsource", &arguments.IndexSource, "");
  flags.String("indexdestination", &arguments.IndexDestination, "");
  flags.Bool("differential", &arguments.Differential, false);
  flags.Bool("y", &arguments.AutoYes, false);
  flags.Bool("deleteextra", &arguments.DeleteExtra, false);
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.DatabaseSource.empty()) errors.Add("databasesource is a required field");
  if (arguments.DatabaseDestination.empty()) errors.Add("databasedestination is a required field");
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }
  if (arguments.IndexSource.empty()) arguments.IndexSource = path::join(arguments.DatabaseSource, "index");
  if (arguments.IndexDestination.empty())
    arguments.IndexDestination = path::join(arguments.DatabaseDestination, "index");

  BackupSourceLocal source(arguments.DatabaseSource, arguments.IndexSource, config_);
  BackupDestinationLocal destination(arguments.DatabaseDestination, arguments.IndexDestination);
  BackupManager manager(source, destination);
  if (!manager.DoBackup(ui_, arguments.Differential, arguments.AutoYes, arguments.DeleteExtra)) {
    ui_.Error("[error] backup failed!");
    return 1;
  }
  return 0;
}

}  // namespace vantry
