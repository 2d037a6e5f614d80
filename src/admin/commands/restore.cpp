#include "admin/commands/restore.h"

#include "admin/backup/store_command_runner.h"
#include "cli/required_options.h"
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
  arguments.Database.Declare(flags);
  arguments.Store.Declare(flags);
  flags.Bool("y", &arguments.AutoYes, false);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"databasesource", arguments.Database.DatabaseSource},
                            {"databasedestination", arguments.Store.DatabaseDestination}}))
    return 1;
  return RunRestore(ui_, config_, arguments.Database, arguments.Store, arguments.AutoYes);
}

}  // namespace vantry
