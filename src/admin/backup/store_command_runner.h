// The run procedure that every backup and restore command shares once its options are parsed and
// its required ones are present: the local database, the store its options name, and the engine
// over the two, with the one log and progress display that the run hands to both sides.
#pragma once

#include "admin/backup/store_options.h"
#include "cli/ui.h"
#include "config/config.h"

namespace vantry {

// DoBackup (or DoRestore) through the command's ui; a failure of the engine ends with
// "[error] backup failed!" (or "[error] restore failed!"). Returns the command's exit code.
int RunBackup(Ui& ui, const Config& config, const LocalDatabaseOptions& database, const StoreOptions& store,
              bool differential, bool autoYes, bool deleteExtra);
int RunRestore(Ui& ui, const Config& config, const LocalDatabaseOptions& database, const StoreOptions& store,
               bool autoYes);

// The required options of the Azure commands (with the local database's when it is given), the
// account and its key found where the environment names them when not given; false once the
// missing ones, or the error of a credential source that cannot be used, are printed.
bool RequireAzureOptions(Ui& ui, const LocalDatabaseOptions* database, AzureStoreOptions& store);

}  // namespace vantry
