// The checks a backup or a restore makes before anything is emptied or replaced, so that a run
// that cannot finish changes nothing: the two sides lie apart, what will be read exists and is
// complete, what will be written fits and can be written, what will be removed can be removed.
// They read listings and file metadata, and from a store only the few bytes that say what the
// database is (the writer checkpoint, the index map, the header of a scavenged chunk). Each
// failure is the error line to print, naming the file or directory.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "platform/files.h"

namespace vantry {

// The files of a store that a restore writes, as the checks found them, with what each must turn
// out to be once written.
struct RestorePlan {
  std::vector<std::string> data, index;  // identifiers in the order the store listed them
  std::map<std::string, ExpectedFile> expected;  // by identifier, for each of them
  std::set<std::string> listed;  // every identifier the checks saw, restored or not
  // For each listed file that is not restored, the line that says so, to be shown once.
  std::vector<std::string> notRestored;
};

class Preflight {
 public:
  Preflight(BackupSource& src, BackupDestination& dst) : src_(src), dst_(dst), kind_(dst.getModuleName()) {}

  // Before a backup asks anything: the two sides lie apart, the source is a database, a local
  // store's directories are directories and, for a full backup, everything in them can be
  // removed.
  Status CheckBackup(bool differential);
  // Before a full backup empties a store on the local file system: the files fit there.
  Status CheckBackupRoom();
  // Before a differential backup removes or replaces entries of a local store (renames over the
  // stored versions, deletions of old versions or of extraneous files): every one of them can be.
  Status CheckReplaceable(const std::vector<std::string>& identifiers, const char* what);

  // Before a restore asks anything: the two sides lie apart, the local directories are
  // directories and everything in them can be removed.
  Status CheckRestoreTarget();
  // Once the store is set up, before a restore empties anything: the store holds a complete
  // database whose every name the local file system can hold, and it fits there. Leftovers of
  // interrupted runs and superseded chunk versions are left out of the plan, one line each.
  Result<RestorePlan> CheckRestoreStore();

 private:
  // A directory of one side, with the identities it and its existing parents have.
  struct Place {
    std::string path;
    const char* role;
    bool store;
    std::string resolved;
    std::optional<platform::FileIdentity> self;
    std::vector<platform::FileIdentity> parents;
  };
  Status checkApart(const char* operation);
  Result<Place> placeOf(const std::string& path, const char* role, bool store, const char* operation);
  std::string shown(const Place& p) const;
  Status checkRemovable(const std::string& directory, const std::string& shownAs, const char* operation);
  Status checkRestoreNames(const std::vector<StoredFile>& data, const std::vector<StoredFile>& index);
  Status planData(const std::vector<StoredFile>& files, RestorePlan& plan);
  Status planIndex(const std::vector<StoredFile>& files, RestorePlan& plan);
  Status checkRestoreRoom(const std::vector<StoredFile>& data, const std::vector<StoredFile>& index,
                          const RestorePlan& plan);
  std::string incomplete(const std::string& directory, const std::string& reason) const;
  std::string notRestored(const std::string& identifier, const std::string& why) const;

  BackupSource& src_;
  BackupDestination& dst_;
  std::string kind_;
  // Of the local directories, once CheckRestoreTarget has looked at them.
  std::vector<Place> local_;
};

}  // namespace vantry
