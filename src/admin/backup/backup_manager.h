// The backup engine: full and differential backups from a BackupSource to a BackupDestination,
// and restores back from it, talking to the operator through the command's Ui. Each run goes
// through its announced phases in order (check, confirm, set up, prepare, copy, swap, delete
// extraneous), and nothing is emptied or replaced before the checks of the preflight pass.
#pragma once

#include "admin/backup/backup_destination.h"
#include "cli/ui.h"

namespace vantry {

class BackupManager {
 public:
  BackupManager(BackupSource& src, BackupDestination& dst) : src_(src), dst_(dst) {}

  // Copies the checkpoint, index and chunk files to the store. A differential backup copies only
  // what is new or changed and swaps changed files in after all copies; deleteExtra (with
  // differential only) removes store files that the source no longer has. What killed runs left
  // behind is removed on the way. Completed chunks are checked against their footer hash as they
  // are copied; one that does not match is kept, and the backup ends as failed. Returns true on
  // success.
  bool DoBackup(Ui& ui, bool differential, bool autoYes, bool deleteExtra);
  // Empties the local directories and fills them from the store, once the checks of the
  // preflight have found a complete database there; what interrupted runs left and superseded
  // chunk versions are not restored. Returns true on success.
  bool DoRestore(Ui& ui, bool autoYes);

 private:
  BackupSource& src_;
  BackupDestination& dst_;
};

}  // namespace vantry
