#include "admin/commands/restore.h"

#include "admin/backup/backup_destination_local.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/error_list.h"
#include "cli/strings.h"
#include "utils/utils.h"

namespace vantry {

std::string Restore::Help() {
  return TrimSpace(R"(
Usage: restore [options]
  Restores the Vantry database from the provided location to the destination directory
Options:
  -databasesource            The local directory of the Vantry database, emptied and restored into
  -databasedestination       The backup location to restore the database from
  -indexsource               The local directory of the Index files, emptied and restored into (default: databasesource/index)
  -indexdestination          The backup location to restore the index files from (default: databasedestination/index)
  -y                         Automatic yes to prompts to delete files from destination directory
)");
}

int Restore::Run(const std::vector<std::string>& args) {
  RestoreArguments arguments;
  FlagSet flags = NewFlagSet("restore");
  flags.String("databasesource", &arguments.DatabaseSource, "");
  flags.String("databasedestination", &arguments.DatabaseDestination, "");
  flags.String("indexsource", &arguments.IndexSource, "");
  flags.String("indexdestination", &arguments.IndexDestination, "");
  flags.Bool("y", &arguments.AutoYes, false);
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
  if (!manager.DoRestore(ui_, arguments.AutoYes)) {
    ui_.Error("[error] restore failed!");
    return 1;
  }
  return 0;
}

}  // namespace vantry
