// The run procedure that every backup and restore command shares once its options are parsed:
// the required-option check, the default index directory of the local database, the store the
// command builds from its own options, and the engine over the two.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "cli/required_options.h"
#include "cli/ui.h"
#include "config/config.h"

namespace vantry {

// What a backup or restore command hands to the run procedure.
struct BackupCommandParts {
  // The required options by name, with the fields they fill, in the order in which their absence
  // is reported.
  std::vector<RequiredOption> required;
  // The local database's directories; an empty index directory becomes join(databaseSource, "index").
  std::string& databaseSource;
  std::string& indexSource;
  // Fills in the store's own derived defaults and builds it; called only once every required
  // option is present.
  std::function<std::unique_ptr<BackupDestination>()> buildStore;
  // Options that hold a secret and may name a file that holds it instead ("@" and the path), so
  // that the secret stays out of the process list; each is replaced by the file's contents once
  // the required options are present. `what` names the secret in the messages.
  struct SecretOption {
    const char* what;
    std::string& value;
  };
  std::vector<SecretOption> secrets = {};
};

// DoBackup (or DoRestore) through the command's ui; a failure ends with "[error] backup failed!"
// (or "[error] restore failed!"). Returns the command's exit code.
int RunBackupCommand(Ui& ui, const Config& config, BackupCommandParts parts, bool differential, bool autoYes,
                     bool deleteExtra);
int RunRestoreCommand(Ui& ui, const Config& config, BackupCommandParts parts, bool autoYes);

// Sets an empty index directory to join(directory, "index").
void DefaultIndexDirectory(std::string& index, const std::string& directory);
// The same for a pair of local directories, each first put in the form from which the paths of
// its entries are composed (platform::LocalDirectory: on Windows "C:" is the current directory
// of drive C, not its root).
void DefaultLocalIndexDirectory(std::string& index, std::string& directory);

}  // namespace vantry
