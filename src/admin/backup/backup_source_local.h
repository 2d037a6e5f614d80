// The local database directories as the side a backup reads and a restore fills.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "config/config.h"
#include "platform/locks.h"

namespace vantry {

class BackupSourceLocal : public BackupSource {
 public:
  BackupSourceLocal(std::string dataPath, std::string indexPath, const Config& serverConfig)
      : DataPath(std::move(dataPath)), IndexPath(std::move(indexPath)), ServerConfig(serverConfig) {}

  // The copy's directory stays locked, so that no other run takes it for a leftover, until
  // deleteDir removes it (or this object ends).
  Result<std::string> copyToTempDir(const std::string& path) override;
  Status createDirectoryIfNotExists(const std::string& directory) override;
  Status deleteDir(const std::string& directory) override;
  Status deleteFiles(const std::string& directory) override;
  std::string getChunkMD5(const std::string& path) override;
  std::string getDataPath() override { return DataPath; }
  std::string getFileMD5(const std::string& path) override;
  std::string getIndexPath() override { return IndexPath; }
  // Asks the server whether a scavenge is running, when a server URL was supplied.
  Result<bool> isReadyForBackup() override;
  Result<std::vector<std::string>> listFilesMatching(const std::string& directory, const std::string& include,
                                                     const std::string& exclude) override;
  // The private directories of last-chunk copies whose run has ended.
  std::vector<Leftover> removeLeftovers() override;
  Result<std::unique_ptr<RunLock>> lock(bool writing) override;

  std::string DataPath;
  std::string IndexPath;
  const Config& ServerConfig;

 private:
  std::mutex copiesMutex_;  // copies are made on a thread of their own
  std::map<std::string, platform::EntryLock> copies_;  // by directory
};

}  // namespace vantry
