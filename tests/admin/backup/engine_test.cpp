// The backup engine over sources and stores that fail in ways the built binary cannot be made to.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#endif

#include "admin/backup/backup_destination_local.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "admin/backup/chunk_checks.h"
#include "support/backup_support.h"
#include "support/store_output.h"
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
  TestStoreOutput quiet_;

 public:
  FailingStore(const std::string& root, std::string failOn)
      : BackupDestinationLocal(root, root + "/index", quiet_.Output()), failOn_(std::move(failOn)) {}
  Status copyFile(const std::string& localPath, const std::string& identifier) override {
    if (path::base(identifier) == failOn_) return Status::Error("disk full");
    return BackupDestinationLocal::copyFile(localPath, identifier);
  }
  Status moveFile(const std::string& localPath, const std::string& identifier) override {
    if (path::base(identifier) == failOn_) return Status::Error("disk full");
    return BackupDestinationLocal::moveFile(localPath, identifier);
  }

 private:
  std::string failOn_;
};

// A local store whose copies overlap and whose end of the copy to one named target fails, found
// only when the engine waits for every copy to end.
class LateFailingStore : public BackupDestinationLocal {
  TestStoreOutput quiet_;

 public:
  LateFailingStore(const std::string& root, std::string failOn)
      : BackupDestinationLocal(root, root + "/index", quiet_.Output()), failOn_(std::move(failOn)) {}
  Status copyFile(const std::string& localPath, const std::string& identifier) override {
    if (path::base(identifier) == failOn_) failed_ = identifier;
    return BackupDestinationLocal::copyFile(localPath, identifier);
  }
  Status moveFile(const std::string& localPath, const std::string& identifier) override {
    if (path::base(identifier) == failOn_) failed_ = identifier;
    return BackupDestinationLocal::moveFile(localPath, identifier);
  }
  std::optional<CopyFailure> settleCopies(bool wait) override {
    auto real = BackupDestinationLocal::settleCopies(wait);
    if (real || !wait || failed_.empty()) return real;
    return CopyFailure{failed_, Status::Error("flush failed")};
  }

 private:
  std::string failOn_, failed_;
};

// The failure is the phase's of the file that failed, whichever phase the engine is in when it
// learns of it; nothing is renamed and no success is reported.
TEST(OverlappingCopies, ALateFailureFailsTheBackupWithItsFilesPhaseMessage) {
  const std::string root = MakeTempDir("vantry-engine");
  const std::map<std::string, std::string> db = {{"chaser.chk", Checkpoint(1)},
                                                 {"chunk-000000.000000", ChunkBytes(0, "first", true)},
                                                 {"chunk-000001.000000", ChunkBytes(1, "last", false)},
                                                 {"index/indexmap", "m"}};
  WriteTree(root + "/db", db);
  const std::string oldChunk = ChunkBytes(0, "older", true);
  Config config;
  struct Case {
    bool differential;
    std::string failOn;
    std::string error;
  } cases[] = {
      {false, "chaser.chk", "[error] failed to copy checkpoint file to destination directory. details: flush failed\n"},
      {false, "indexmap", "[error] failed to copy index file to destination directory. details: flush failed\n"},
      {false, "chunk-000001.000000", "[error] failed to copy data file to destination directory. details: flush failed\n"},
      // Found before the new version would take the old one's place.
      {true, "chunk-000000.000000.updated",
       "[error] failed to copy data file to destination directory. details: flush failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failOn);
    std::filesystem::remove_all(root + "/bk");
    WriteTree(root + "/bk", {{"chunk-000000.000000", oldChunk}});
    TestStoreOutput quiet;
    BackupSourceLocal source(root + "/db", root + "/db/index", config, quiet.log);
    LateFailingStore store(root + "/bk", c.failOn);
    BackupManager manager(source, store);
    RecordingUi ui;
    EXPECT_FALSE(manager.DoBackup(ui, c.differential, true, false));
    EXPECT_EQ(ui.err, c.error);
    EXPECT_EQ(ui.out.find("successful"), std::string::npos) << ui.out;
    EXPECT_EQ(ui.out.find("rename"), std::string::npos) << ui.out;
    if (c.differential) {
      EXPECT_EQ(ReadFile(root + "/bk/chunk-000000.000000"), oldChunk);
    }
  }
}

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
    TestStoreOutput quiet;
    ThrowingCopySource source(root + "/db", root + "/db/index", config, quiet.log);
    FailingStore store(root + "/bk", c.failOn);
    BackupManager manager(source, store);
    RecordingUi ui;
    EXPECT_FALSE(manager.DoBackup(ui, false, true, false));
    EXPECT_EQ(ui.err, c.error);
  }
}

#ifdef __linux__
// Whether the file could be put out of the system's cache, as after a restart; asked without
// reading it (a read, even one that may not wait, has the system fetch it).
bool evicted(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  bool out = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && ::fstat(fd, &st) == 0;
  void* map = out ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (map != MAP_FAILED) {
    std::vector<unsigned char> resident((size_t(st.st_size) + 4095) / 4096);
    out = ::mincore(map, size_t(st.st_size), resident.data()) == 0 &&
          std::none_of(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; });
    ::munmap(map, size_t(st.st_size));
  }
  ::close(fd);
  return out && map != MAP_FAILED;
}

// A chunk that is not in the cache is hashed once the copy has come to it, and a damaged one is
// told as when it was hashed ahead; a run that stops before the copy comes to a chunk does not
// wait for it.
TEST(ChunkChecks, ChunksNotInTheCacheAreHashedBehindTheCopy) {
  const std::string root = MakeTempDir("vantry-checks");
  std::string damaged = ChunkBytes(1, "second", true);
  damaged[damaged.find("second")] ^= 1;
  WriteTree(root, {{"chunk-000000.000000", ChunkBytes(0, "first", true)}, {"chunk-000001.000000", damaged}});
  const std::string first = root + "/chunk-000000.000000", second = root + "/chunk-000001.000000";
  if (!evicted(first) || !evicted(second)) GTEST_SKIP() << "the files stay in the system's cache here";
  {
    ChunkChecks stopped(4);
    stopped.Add(first, "first", 0);
    stopped.Add(second, "second", 1);
  }
  ASSERT_TRUE(evicted(first) && evicted(second));
  ChunkChecks checks(4);
  checks.Add(first, "first", 0);
  checks.Add(second, "second", 1);
  checks.Advance(1);
  const std::vector<std::string> lines = checks.Take(true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[error] second does not match the hash in its footer (", 0), 0u) << lines[0];
}
#endif

}  // namespace
