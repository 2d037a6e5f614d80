// The local database directories as the side a backup reads and a restore fills.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "config/config.h"
#include "platform/locks.h"
#include "utils/store_output.h"

namespace vantry {

class BackupSourceLocal : public BackupSource {
 public:
  // serverConfig: where a running server is asked about a scavenge; log: what a checksum's read
  // that came up short is told to.
  BackupSourceLocal(std::string dataPath, std::string indexPath, const Config& serverConfig, StoreLog& log)
      : dataPath_(std::move(dataPath)), indexPath_(std::move(indexPath)), serverConfig_(serverConfig), log_(log) {}

  // The copy's directory stays locked, so that no other run takes it for a leftover, until
  // deleteDir removes it (or this object ends).
  Result<std::string> copyToTempDir(const std::string& path) override;
  Status createDirectoryIfNotExists(const std::string& directory) override;
  Status deleteDir(const std::string& directory) override;
  Status deleteFiles(const std::string& directory) override;
  std::string getChunkMD5(const std::string& path) override;
  std::string getDataPath() override { return dataPath_; }
  std::string getFileMD5(const std::string& path) override;
  std::string getIndexPath() override { return indexPath_; }
  // Asks the server whether a scavenge is running, when a server URL was supplied.
  Result<bool> isReadyForBackup() override;
  Result<std::vector<std::string>> listFilesMatching(const std::string& directory, const std::string& include,
                                                     const std::string& exclude) override;
  // The private directories of last-chunk copies whose run has ended.
  std::vector<Leftover> removeLeftovers() override;
  Result<std::unique_ptr<RunLock>> lock(bool writing) override;

 private:
  std::string dataPath_;
  std::string indexPath_;
  const Config& serverConfig_;
  StoreLog& log_;
  std::mutex copiesMutex_;  // copies are made on a thread of their own
  std::map<std::string, platform::EntryLock> copies_;  // by directory
};

}  // namespace vantry
