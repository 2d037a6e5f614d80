// The backup engine: full and differential backups from a BackupSource to a BackupDestination,
// and restores back from it, talking to the operator through the command's Ui.
#pragma once

#include <string>

#include "admin/backup/backup_destination.h"
#include "cli/ui.h"

namespace vantry {

class BackupManager {
 public:
  BackupManager(BackupSource& src, BackupDestination& dst) : Src(src), Dst(dst) {}

  // Copies the checkpoint, index and chunk files to the store. A differential backup copies only
  // what is new or changed and swaps changed files in after all copies; deleteExtra (with
  // differential only) removes store files that the source no longer has. Nothing is changed
  // until the checks below have passed; what killed runs left behind is removed on the way.
  // Returns true on success.
  bool DoBackup(Ui& ui, bool differential, bool autoYes, bool deleteExtra);
  // Empties the local directories and fills them from the store, once the checks below have
  // passed. Returns true on success.
  bool DoRestore(Ui& ui, bool autoYes);

  BackupSource& Src;
  BackupDestination& Dst;

 private:
  // The checks made before anything is changed: the database's and the store's directories lie
  // apart (for a store on the local file system), a backup's source is a database directory, a
  // restore's store holds a backup of one. Each error is the line to print.
  Status checkApart(const char* operation);
  Status checkBackupSource();
  Status checkRestoreStore();
  // Before a full backup or a restore empties directories of the local file system: the files
  // to copy fit there once they are emptied.
  Status checkRoom(bool restore);
  Status restoreFile(Ui& ui, const std::string& identifier, const std::string& localDirectory);
};

}  // namespace vantry
