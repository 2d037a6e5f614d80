#include "admin/commands/restore.h"

#include "admin/backup/backup_command.h"
#include "admin/backup/backup_destination_local.h"
#include "cli/strings.h"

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

  if (!CheckRequiredOptions(ui_, {{"databasesource", &arguments.DatabaseSource},
                                  {"databasedestination", &arguments.DatabaseDestination}}))
    return 1;
  DefaultIndexDirectory(arguments.IndexSource, arguments.DatabaseSource);
  DefaultIndexDirectory(arguments.IndexDestination, arguments.DatabaseDestination);
  BackupDestinationLocal destination(arguments.DatabaseDestination, arguments.IndexDestination);
  return RunRestoreEngine(ui_, config_, arguments.DatabaseSource, arguments.IndexSource, destination,
                          arguments.AutoYes);
}

}  // namespace vantry
