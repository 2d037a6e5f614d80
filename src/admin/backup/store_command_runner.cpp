#include "admin/backup/store_command_runner.h"

#include <functional>

#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "cli/required_options.h"

namespace vantry {

namespace {

int runEngine(Ui& ui, const Config& config, const LocalDatabaseOptions& database, const StoreOptions& store,
              const std::function<bool(BackupManager&)>& engine, const char* failure) {
  ConsoleStoreLog log;
  TerminalProgress progress;
  BackupSourceLocal source(database.DataDirectory(), database.IndexDirectory(), config, log);
  // Gone before the source, as the copies it may still end read from the source's side.
  auto destination = store.Make({log, progress});
  if (!destination.ok()) {
    ui.Error(destination.message());
    return 1;
  }
  BackupManager manager(source, **destination);
  if (engine(manager)) return 0;
  ui.Error(failure);
  return 1;
}

}  // namespace

int RunBackup(Ui& ui, const Config& config, const LocalDatabaseOptions& database, const StoreOptions& store,
              bool differential, bool autoYes, bool deleteExtra) {
  return runEngine(
      ui, config, database, store,
      [&](BackupManager& manager) { return manager.DoBackup(ui, differential, autoYes, deleteExtra); },
      "[error] backup failed!");
}

int RunRestore(Ui& ui, const Config& config, const LocalDatabaseOptions& database, const StoreOptions& store,
               bool autoYes) {
  return runEngine(
      ui, config, database, store, [&](BackupManager& manager) { return manager.DoRestore(ui, autoYes); },
      "[error] restore failed!");
}

bool RequireAzureOptions(Ui& ui, const LocalDatabaseOptions* database, AzureStoreOptions& store) {
  Status credentials = store.FindCredentials();
  std::vector<RequiredOption> required;
  if (database) required.push_back({"databasesource", database->DatabaseSource});
  required.push_back({"storageaccountname", store.AccountOrEndpoint()});
  required.push_back({"storageaccountkey", store.KeyOrSource()});
  required.push_back({"databasecontainer", store.DatabaseContainer});
  if (!RequireOptions(ui, required)) return false;
  if (credentials.ok()) return true;
  ui.Error(credentials.message());
  return false;
}

}  // namespace vantry
