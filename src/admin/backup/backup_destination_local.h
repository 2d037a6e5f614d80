// A backup kept in two ordinary local directories.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/backup/backup_destination.h"

namespace vantry {

class BackupDestinationLocal : public BackupDestination {
 public:
  BackupDestinationLocal(std::string dataPath, std::string indexPath)
      : DataPath(std::move(dataPath)), IndexPath(std::move(indexPath)) {}

  // Writes a temporary file beside the target and renames it over the target only once the copy
  // is complete and on stable storage, so an interrupted copy never costs the stored version.
  Status copyFile(const std::string& localPath, const std::string& identifier) override;
  Status createDirectoryIfNotExists(const std::string& directory) override;
  Status deleteFile(const std::string& identifier) override;
  Status deleteFiles(const std::string& directory) override;
  std::string getDataPath() override { return DataPath; }
  std::string getIndexPath() override { return IndexPath; }
  std::string getMD5(const std::string& identifier) override;
  std::string getModuleName() override { return "local"; }
  Result<std::vector<std::string>> listFiles(const std::string& directory) override;
  Result<std::vector<std::string>> listFilesQuietly(const std::string& directory) override { return listFiles(directory); }
  Status renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) override;
  Status retrieveFile(const std::string& identifier, const std::string& localDirectory) override;
  Status setup() override { return Status::Ok(); }
  bool holdsLocalPaths() override { return true; }
  // The temporary files of copies whose run has ended.
  std::vector<Leftover> removeLeftovers() override;

  std::string DataPath;
  std::string IndexPath;
};

// The local store's copy, also used for restores into the database directories: a temporary
// file in the target's directory, the progress display, a flush, a rename over the target and a
// flush of the directory. With `written` set, the bytes pass through the process and each one
// goes to it once, in file order, on its way to the target.
Status CopyFileWithProgress(const std::string& source, const std::string& target,
                            const std::function<void(const char* data, size_t size)>& written = nullptr);

}  // namespace vantry
