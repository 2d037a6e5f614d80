#include "admin/backup/backup_command.h"

#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/error_list.h"
#include "utils/utils.h"

namespace vantry {

bool CheckRequiredOptions(Ui& ui, const std::vector<std::pair<std::string, const std::string*>>& required) {
  ErrorList errors;
  for (const auto& [name, value] : required) {
    if (value->empty()) errors.Add(name + " is a required field");
  }
  if (errors.Empty()) return true;
  ui.Error(errors.Text());
  return false;
}

void DefaultIndexDirectory(std::string& index, const std::string& directory) {
  if (index.empty()) index = path::join(directory, "index");
}

int RunBackupEngine(Ui& ui, const Config& config, const std::string& dataSource, const std::string& indexSource,
                    BackupDestination& store, bool differential, bool autoYes, bool deleteExtra) {
  BackupSourceLocal source(dataSource, indexSource, config);
  BackupManager manager(source, store);
  if (manager.DoBackup(ui, differential, autoYes, deleteExtra)) return 0;
  ui.Error("[error] backup failed!");
  return 1;
}

int RunRestoreEngine(Ui& ui, const Config& config, const std::string& dataSource, const std::string& indexSource,
                     BackupDestination& store, bool autoYes) {
  BackupSourceLocal source(dataSource, indexSource, config);
  BackupManager manager(source, store);
  if (manager.DoRestore(ui, autoYes)) return 0;
  ui.Error("[error] restore failed!");
  return 1;
}

}  // namespace vantry
