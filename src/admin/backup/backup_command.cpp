#include "admin/backup/backup_command.h"

#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/required_options.h"
#include "utils/utils.h"

namespace vantry {

namespace {

int runCommand(Ui& ui, const Config& config, BackupCommandParts& parts, const std::function<bool(BackupManager&)>& engine,
               const char* failure) {
  if (!RequireOptions(ui, parts.required)) return 1;
  DefaultIndexDirectory(parts.indexSource, parts.databaseSource);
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

}  // namespace vantry
