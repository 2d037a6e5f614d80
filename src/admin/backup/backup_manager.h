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
  // until the checks of the preflight have passed; what killed runs left behind is removed on
  // the way. Completed chunks are checked against their footer hash as they are copied; one that
  // does not match is kept, and the backup ends as failed. Returns true on success.
  bool DoBackup(Ui& ui, bool differential, bool autoYes, bool deleteExtra);
  // Empties the local directories and fills them from the store, once the checks of the
  // preflight have found a complete database there; what interrupted runs left and superseded
  // chunk versions are not restored. Returns true on success.
  bool DoRestore(Ui& ui, bool autoYes);

  BackupSource& Src;
  BackupDestination& Dst;

 private:
  Status restoreFile(Ui& ui, const std::string& identifier, const std::string& localDirectory,
                     const ExpectedFile& expected);
};

}  // namespace vantry
