#include "admin/backup/backup_command.h"

#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/file_ref.h"
#include "cli/required_options.h"
#include "platform/files.h"
#include "utils/paths.h"

namespace vantry {

namespace {

// The file's contents in place of each "@path" value; the messages name the file, never what it
// holds.
bool resolveSecrets(Ui& ui, const std::vector<BackupCommandParts::SecretOption>& secrets) {
  for (const auto& secret : secrets) {
    FileReference ref = ResolveSecretFileReference(secret.value);
    switch (ref.outcome) {
      case FileReference::Outcome::NotFound:
        ui.Error(std::string("[error] the file that contains the ") + secret.what +
                 " could not be found, please check that the supplied file path exists at " + ref.path);
        return false;
      case FileReference::Outcome::ReadError:
        ui.Error("[error] error reading " + ref.path + ": " + ref.error);
        return false;
      case FileReference::Outcome::Value:
        break;
    }
    // An empty file would leave the option unset and quietly change which credentials are used.
    if (!ref.path.empty() && ref.value.empty()) {
      ui.Error(std::string("[error] the file that contains the ") + secret.what + " is empty: " + ref.path);
      return false;
    }
    secret.value = std::move(ref.value);
  }
  return true;
}

int runCommand(Ui& ui, const Config& config, BackupCommandParts& parts, const std::function<bool(BackupManager&)>& engine,
               const char* failure) {
  if (!RequireOptions(ui, parts.required)) return 1;
  if (!resolveSecrets(ui, parts.secrets)) return 1;
  DefaultLocalIndexDirectory(parts.indexSource, parts.databaseSource);
  BackupSourceLocal source(parts.databaseSource, parts.indexSource, config);
  std::unique_ptr<BackupDestination> store = parts.buildStore();
  BackupManager manager(source, *store);
  if (engine(manager)) return 0;
  ui.Error(failure);
  return 1;
}

}  // namespace

int RunBackupCommand(Ui& ui, const Config& config, BackupCommandParts parts, bool differential, bool autoYes,
                     bool deleteExtra) {
  return runCommand(
      ui, config, parts,
      [&](BackupManager& manager) { return manager.DoBackup(ui, differential, autoYes, deleteExtra); },
      "[error] backup failed!");
}

int RunRestoreCommand(Ui& ui, const Config& config, BackupCommandParts parts, bool autoYes) {
  return runCommand(
      ui, config, parts, [&](BackupManager& manager) { return manager.DoRestore(ui, autoYes); },
      "[error] restore failed!");
}

void DefaultIndexDirectory(std::string& index, const std::string& directory) {
  if (index.empty()) index = path::join(directory, "index");
}

void DefaultLocalIndexDirectory(std::string& index, std::string& directory) {
  directory = platform::LocalDirectory(directory);
  if (!index.empty()) index = platform::LocalDirectory(index);
  DefaultIndexDirectory(index, directory);
}

}  // namespace vantry
