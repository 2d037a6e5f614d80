// The steps that every backup and restore command shares once its options are parsed: the
// required-option check, the default index directories and the run of the engine over the local
// database and the command's store.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "cli/ui.h"
#include "config/config.h"

namespace vantry {

// Reports every required option whose value is empty, in the order given, as one error list
// through ui.Error; true when none is missing.
bool CheckRequiredOptions(Ui& ui, const std::vector<std::pair<std::string, const std::string*>>& required);

// Sets an empty index directory to join(directory, "index").
void DefaultIndexDirectory(std::string& index, const std::string& directory);

// DoBackup, or DoRestore, over a local source with these directories and the store; a failure
// ends with "[error] backup failed!" (or "[error] restore failed!"). Returns the exit code.
int RunBackupEngine(Ui& ui, const Config& config, const std::string& dataSource, const std::string& indexSource,
                    BackupDestination& store, bool differential, bool autoYes, bool deleteExtra);
int RunRestoreEngine(Ui& ui, const Config& config, const std::string& dataSource, const std::string& indexSource,
                     BackupDestination& store, bool autoYes);

}  // namespace vantry
