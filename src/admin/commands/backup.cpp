#include "admin/commands/backup.h"

#include "admin/backup/store_command_runner.h"
#include "cli/required_options.h"
#include "base/strings.h"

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
  arguments.Database.Declare(flags);
  arguments.Store.Declare(flags);
  flags.Bool("differential", &arguments.Differential, false);
  flags.Bool("y", &arguments.AutoYes, false);
  flags.Bool("deleteextra", &arguments.DeleteExtra, false);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"databasesource", arguments.Database.DatabaseSource},
                            {"databasedestination", arguments.Store.DatabaseDestination}}))
    return 1;
  return RunBackup(ui_, config_, arguments.Database, arguments.Store, arguments.Differential, arguments.AutoYes,
                   arguments.DeleteExtra);
}

}  // namespace vantry
