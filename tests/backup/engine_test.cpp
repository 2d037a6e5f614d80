// The backup engine over sources and stores that fail in ways the built binary cannot be made to.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "admin/backup/backup_destination_local.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "backup/backup_support.h"
#include "utils/paths.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// A source whose private copy of the last chunk throws, as a failed allocation would.
class ThrowingCopySource : public BackupSourceLocal {
 public:
  using BackupSourceLocal::BackupSourceLocal;
  Result<std::string> copyToTempDir(const std::string&) override { throw std::runtime_error("out of memory"); }
};

// A local store whose copy of one named file fails.
class FailingStore : public BackupDestinationLocal {
 public:
  FailingStore(const std::string& root, std::string failOn)
      : BackupDestinationLocal(root, root + "/index"), failOn_(std::move(failOn)) {}
  Status copyFile(const std::string& localPath, const std::string& identifier) override {
    if (path::base(identifier) == failOn_) return Status::Error("disk full");
    return BackupDestinationLocal::copyFile(localPath, identifier);
  }

 private:
  std::string failOn_;
};

TEST(LastChunkCopy, AThrowingCopyIsAFailureOfTheBackupNotOfTheProcess) {
  const std::string root = MakeTempDir("vantry-engine");
  WriteTree(root + "/db", {{"chaser.chk", Checkpoint(1)},
                           {"chunk-000000.000000", ChunkBytes(0, "first", true)},
                           {"chunk-000001.000000", ChunkBytes(1, "last", false)},
                           {"index/indexmap", "m"}});
  Config config;
  struct Case {
    std::string failOn;  // the store's copy of this file fails
    std::string error;
  } cases[] = {
      // The backup stops before it takes the copy, which is then waited for and dropped.
      {"chunk-000000.000000", "[error] failed to copy data file to destination directory. details: disk full\n"},
      // The copy is taken: its failure is the backup's.
      {"", "[error] failed to copy last chunk file chunk-000001.000000 to temporary directory. details: out of "
           "memory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failOn);
    ThrowingCopySource source(root + "/db", root + "/db/index", config);
    FailingStore store(root + "/bk", c.failOn);
    BackupManager manager(source, store);
    RecordingUi ui;
    EXPECT_FALSE(manager.DoBackup(ui, false, true, false));
    EXPECT_EQ(ui.err, c.error);
  }
}

}  // namespace
