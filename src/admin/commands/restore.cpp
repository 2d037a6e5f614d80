#include "admin/commands/restore.h"

#include "admin/backup/backup_command.h"
#include "admin/backup/backup_destination_local.h"
#include "base/strings.h"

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

  auto buildStore = [&] {
    DefaultLocalIndexDirectory(arguments.IndexDestination, arguments.DatabaseDestination);
    return std::make_unique<BackupDestinationLocal>(arguments.DatabaseDestination, arguments.IndexDestination);
  };
  return RunRestoreCommand(ui_, config_,
                           {.required = {{"databasesource", arguments.DatabaseSource},
                                         {"databasedestination", arguments.DatabaseDestination}},
                            .databaseSource = arguments.DatabaseSource,
                            .indexSource = arguments.IndexSource,
                            .buildStore = buildStore},
                           arguments.AutoYes);
}

}  // namespace vantry
