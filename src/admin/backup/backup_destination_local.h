// A backup kept in two ordinary local directories.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "utils/store_output.h"

namespace vantry {

class BackupDestinationLocal : public BackupDestination {
 public:
  BackupDestinationLocal(std::string dataPath, std::string indexPath, StoreOutput output);
  // Waits for the ends of overlapping copies.
  ~BackupDestinationLocal() override;

  // Writes a temporary file beside the target and renames it over the target only once the copy
  // is complete and on stable storage, so an interrupted copy never costs the stored version.
  Status copyFile(const std::string& localPath, const std::string& identifier) override;
  // On the same file system the file is flushed and renamed over the target (the directory
  // flushed after), with the progress display shown complete, once the copies before it have
  // ended well; elsewhere it is copied.
  Status moveFile(const std::string& localPath, const std::string& identifier) override;
  Status createDirectoryIfNotExists(const std::string& directory) override;
  Status deleteFile(const std::string& identifier) override;
  Status deleteFiles(const std::string& directory) override;
  std::string getDataPath() override { return dataPath_; }
  std::string getIndexPath() override { return indexPath_; }
  Result<std::string> getMD5(const std::string& identifier) override;
  std::string getModuleName() override { return "local"; }
  Result<std::vector<std::string>> listFiles(const std::string& directory) override;
  // Links and other special entries are listed as entries that are not plain files; partial
  // copies of killed runs as leftovers.
  Result<std::vector<StoredFile>> listStoredFiles(const std::string& directory) override;
  Result<std::string> readStoredBytes(const std::string& identifier, uint64_t offset, size_t length) override;
  Status renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) override;
  Status retrieveFile(const std::string& identifier, const std::string& localDirectory,
                      const ExpectedFile& expected = {}) override;
  Status setup() override { return Status::Ok(); }
  Result<std::unique_ptr<RunLock>> lock(bool writing) override;
  bool holdsLocalPaths() override { return true; }
  // The temporary files of copies whose run has ended.
  std::vector<Leftover> removeLeftovers() override;
  // The flush, rename and check of each copy then run later, on a thread of their own, in
  // batches of several copies while the next copies go on; never the rename before the flush.
  void overlapCopies() override;
  std::optional<CopyFailure> settleCopies(bool wait) override;

 private:
  class CopyEnds;
  // Copies source to target for the stored file `identifier` (the one of the two that is in the
  // store); `written` is handed the target's bytes as they land, compared with the source's with
  // compare, and check runs once the target is in place, told where the two differ: its failure
  // is the copy's.
  Status copy(const std::string& source, const std::string& target, const std::string& identifier,
              const std::function<void(const char*, size_t)>& written,
              std::function<Status(std::optional<uint64_t> difference)> check, bool compare);
  std::string dataPath_;
  std::string indexPath_;
  StoreOutput output_;
  std::unique_ptr<CopyEnds> ends_;  // once copies overlap
};

// The local store's copy, also used for restores into the database directories: a temporary
// file in the target's directory, the progress display, a flush, a rename over the target and a
// flush of the directory. With `written` set, the bytes pass through the process and each one
// goes to it once, in file order, on its way to the target.
Status CopyFileWithProgress(const std::string& source, const std::string& target, ProgressDisplay& progress,
                            const std::function<void(const char* data, size_t size)>& written = nullptr);

}  // namespace vantry
