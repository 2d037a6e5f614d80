#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "admin/backup/backup_destination_local.h"
#include "admin/backup/backup_manager.h"
#include "admin/backup/backup_source_local.h"
#include "support/backup_support.h"
#include "base/strings.h"
#include "platform/direct_io.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "support/file_mode.h"
#include "support/store_output.h"
#include "utils/checksums.h"
#include "utils/copies.h"
#include "utils/paths.h"
#include "utils/patterns.h"
#include "utils/progress.h"

using namespace vantry;
using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

// Directories to run file tests in: an ordinary one and, where there is one, a tmpfs one (which
// refuses direct access on older kernels, so that the fallback is used).
// A directory on the disk and, on Linux, one on tmpfs, which refuses direct access.
std::vector<std::string> testDirs() {
  std::vector<std::string> dirs = {MakeTempDir("vantry-utils")};
#ifndef _WIN32
  if (fs::is_directory("/dev/shm")) {
    std::string shm = "/dev/shm/vantry-utils-" + std::to_string(::getpid());
    fs::create_directories(shm);
    dirs.push_back(shm);
  }
#endif
  return dirs;
}

#ifndef _WIN32
struct ShmCleanup {
  ~ShmCleanup() { fs::remove_all("/dev/shm/vantry-utils-" + std::to_string(::getpid())); }
} shmCleanup;
#endif

TEST(Paths, JoinBaseAndDirUseForwardSlashes) {
  struct Case {
    std::string a, b, joined;
  } joins[] = {
      {"backup", "chunk-000000.000000", "backup/chunk-000000.000000"},
      {"backup/", "/index", "backup/index"},
      {"a/./b", "../c", "a/c"},
      {"C:\\db", "index", "C:\\db/index"},
      {"", "x", "x"},
      {"/", "..", "/"},
      {"..", "a", "../a"},
  };
  for (const auto& c : joins) EXPECT_EQ(path::join(c.a, c.b), c.joined) << c.a << " " << c.b;
  struct Split {
    std::string p, base, dir;
  } splits[] = {
      {"db/chunk-000000.000000/", "chunk-000000.000000", "db/chunk-000000.000000"},
      {"db/index/indexmap", "indexmap", "db/index"},
      {"indexmap", "indexmap", "."},
      {"", ".", "."},
      {"///", "/", "/"},
      {"/a", "a", "/"},
      {"a\\b", "a\\b", "."},
  };
  for (const auto& c : splits) {
    EXPECT_EQ(path::base(c.p), c.base) << c.p;
    EXPECT_EQ(path::dir(c.p), c.dir) << c.p;
  }
}

TEST(Paths, ShellPatternsMatchWholeNames) {
  struct Case {
    std::string pattern, name;
    int expected;  // 1 match, 0 no match, -1 malformed
  } cases[] = {
      {"*.chk", "chaser.chk", 1},        {"*.chk", "chunk-000000.000000", 0}, {"*.chk", "a.chk.old", 0},
      {"*", "", 1},                      {"*", "anything.at-all", 1},         {"?", "ab", 0},
      {"chunk-??????.??????", "chunk-000001.000002", 1},                      {"[a-c]x", "bx", 1},
      {"[^a-c]x", "bx", 0},              {"[]a]", "]", -1},                    {"\\*", "*", 1},
      {"\\*", "a", 0},                   {"[", "a", -1},                      {"a[", "b", -1},
      {"[a-]", "a", -1},                 {"x\\", "x", -1},                    {"*[", "zzz", -1},
  };
  for (const auto& c : cases) {
    auto m = MatchPattern(c.pattern, c.name);
    if (c.expected < 0) {
      EXPECT_EQ(m.message(), "syntax error in pattern") << c.pattern;
    } else {
      ASSERT_TRUE(m.ok()) << c.pattern;
      EXPECT_EQ(*m, c.expected == 1) << c.pattern << " " << c.name;
    }
  }
}

TEST(Checksums, IsChunkLooksAtTheBaseNameOnly) {
  for (std::string p : {"db/chunk-000000.000000", "db/chunk", "chunks.txt", "db/chunk-000000.000000/"})
    EXPECT_TRUE(IsChunk(p)) << p;
  for (std::string p : {"db/Chunk-000000.000000", "db/chaser.chk", "index", "chunk/indexmap"})
    EXPECT_FALSE(IsChunk(p)) << p;
}

TEST(Checksums, ChunkChecksumIsReadFromTheLastSixteenBytes) {
  std::mt19937_64 rng(1);
  TestStoreOutput quiet;
  for (const auto& dir : testDirs()) {
    // Sizes around the 4096-byte block the hash is read from.
    for (size_t size : {8192u, 4200u, 1000u, 4096u, 20u, 16u, 12288u + 4095u}) {
      SCOPED_TRACE(dir + " " + std::to_string(size));
      std::string bytes = RandomBytes(rng, size);
      const std::string p = dir + "/chunk-000003.000000";
      WriteFile(p, bytes);
      auto sum = GetMD5ChunkChecksum(p, quiet.log);
      ASSERT_TRUE(sum.ok()) << sum.message();
      EXPECT_EQ(*sum, Hex(bytes.substr(size - 16)));
      EXPECT_EQ(*GetMD5Checksum(p, quiet.log), *sum);
      // Sixteen zero bytes: no hash yet, and no error.
      bytes.replace(size - 16, 16, std::string(16, '\0'));
      WriteFile(p, bytes);
      sum = GetMD5ChunkChecksum(p, quiet.log);
      ASSERT_TRUE(sum.ok());
      EXPECT_EQ(*sum, "");
    }
    // A completed chunk answers with its footer hash even when its content no longer fits it.
    std::string chunk = ChunkBytes(4, RandomBytes(rng, 9000), true);
    const std::string footerHash = Hex(chunk.substr(chunk.size() - 16));
    chunk[500] ^= 1;
    WriteFile(dir + "/chunk-000004.000000", chunk);
    EXPECT_EQ(*GetMD5ChunkChecksum(dir + "/chunk-000004.000000", quiet.log), footerHash);
    // Too short to hold a hash, or missing.
    WriteFile(dir + "/chunk-short", "abc");
    EXPECT_FALSE(GetMD5ChunkChecksum(dir + "/chunk-short", quiet.log).ok());
    auto missing = GetMD5ChunkChecksum(dir + "/chunk-missing", quiet.log);
    EXPECT_TRUE(missing.message().starts_with("failed to get stats of chunk: " + dir + "/chunk-missing, "))
        << missing.message();
    BackupSourceLocal source(dir, dir, Config{}, quiet.log);
    EXPECT_EQ(source.getChunkMD5(dir + "/chunk-missing"), "");
    EXPECT_EQ(source.getChunkMD5(dir + "/chunk-short"), "");
  }
}

TEST(Checksums, FileChecksumHashesTheWholeContent) {
  std::mt19937_64 rng(2);
  TestStoreOutput quiet;
  for (const auto& dir : testDirs()) {
    for (size_t size : {0u, 1u, 4095u, 4096u, 1u << 20, (3u << 20) + 17}) {
      SCOPED_TRACE(dir + " " + std::to_string(size));
      const std::string bytes = RandomBytes(rng, size);
      WriteFile(dir + "/ptable", bytes);
      auto sum = GetMD5FileChecksum(dir + "/ptable");
      ASSERT_TRUE(sum.ok()) << sum.message();
      EXPECT_EQ(*sum, Md5Hex(bytes));
      EXPECT_EQ(*GetMD5Checksum(dir + "/ptable", quiet.log), *sum);
    }
    EXPECT_EQ(GetMD5FileChecksum(dir + "/none").message(),
              "failed to open file: open " + dir + "/none: No such file or directory");
    // A store asked for a file it does not hold tells so by the kind of its answer.
    BackupDestinationLocal store(dir, dir, quiet.Output());
    EXPECT_EQ(store.getMD5(dir + "/none").status().kind(), StatusKind::NotFound);
    EXPECT_EQ(store.getMD5(dir + "/chunk-none").status().kind(), StatusKind::NotFound);
    EXPECT_EQ(*store.getMD5(dir + "/ptable"), *GetMD5FileChecksum(dir + "/ptable"));
  }
}

TEST(TempCopy, LastChunkIsCopiedIntoAPrivateDirectory) {
  std::mt19937_64 rng(3);
  TestStoreOutput quiet;
  const char* saved = std::getenv("TMPDIR");
  const std::string savedTmp = saved ? saved : "";
  for (const auto& dir : testDirs()) {
    const std::string tmp = dir + "/tmp";
    fs::create_directories(tmp);
    for (const auto& [k, v] : TempDirEnv(tmp)) vantry::test::SetEnv(k, v);
    std::set<std::string> seen;
    for (size_t size : {0u, 5000u, 4096u, (2u << 20) + 3}) {
      SCOPED_TRACE(dir + " " + std::to_string(size));
      const std::string bytes = RandomBytes(rng, size);
      WriteFile(dir + "/chunk-000009.000000", bytes);
      // The source keeps the copy's directory locked until it removes it.
      BackupSourceLocal source(dir, dir, Config{}, quiet.log);
      auto copy = source.copyToTempDir(dir + "/chunk-000009.000000");
      ASSERT_TRUE(copy.ok()) << copy.message();
      EXPECT_EQ(path::base(*copy), "chunk-000009.000000");
      const std::string parent = path::dir(*copy);
      EXPECT_EQ(path::dir(parent), tmp);
      // lastchunk-<host>-<pid>-<number>: the runs of other hosts leave it alone, and those of
      // this one while its lock is held.
      const std::string head = "lastchunk-" + vantry::platform::HostName() + "-" +
                               std::to_string(vantry::platform::CurrentProcessId()) + "-";
      EXPECT_TRUE(path::base(parent).starts_with(head)) << parent;
      EXPECT_EQ(path::base(parent).find_first_not_of("0123456789", head.size()), std::string::npos);
      EXPECT_TRUE(seen.insert(parent).second);
      ExpectMode(parent, 0700);
      EXPECT_TRUE(ReadFile(*copy) == bytes);
      EXPECT_TRUE(source.deleteDir(parent).ok());
      EXPECT_FALSE(fs::exists(parent));
      EXPECT_TRUE(source.deleteDir(parent).ok());
    }
    EXPECT_TRUE(CopyToTempDir(dir + "/nothing").message().starts_with("failed to open source file: open "));
  }
  if (saved) vantry::test::SetEnv("TMPDIR", savedTmp.c_str()); else vantry::test::UnsetEnv("TMPDIR");
}

TEST(LocalStore, FileOperations) {
  const std::string dir = MakeTempDir("vantry-store");
  TestStoreOutput quiet;
  BackupDestinationLocal store(dir + "/bk", dir + "/bk/index", quiet.Output());
  BackupSourceLocal source(dir + "/db", dir + "/db/index", Config{}, quiet.log);
#ifndef _WIN32
  ::umask(022);
#endif
  // Directories are created with their parents, rwxr-xr-x.
  ASSERT_TRUE(store.createDirectoryIfNotExists(dir + "/bk/index").ok());
  ASSERT_TRUE(source.createDirectoryIfNotExists(dir + "/db/index").ok());
#ifndef _WIN32
  ExpectMode(dir + "/bk", 0755);
#endif
  EXPECT_TRUE(store.createDirectoryIfNotExists(dir + "/bk").ok());

  WriteTree(dir + "/db", {{"writer.chk", "w"}, {"chaser.chk", "c"}, {"chunk-000000.000000", "0"},
                          {"chunk-000001.000000", "1"}, {"index/indexmap", "map"}});
  (void)MakeSymlink(dir + "/db/writer.chk", dir + "/db/link.chk");  // where the system allows it
  auto listed = source.listFilesMatching(dir + "/db", "*", "*.chk");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<std::string>{dir + "/db/chunk-000000.000000", dir + "/db/chunk-000001.000000"}));
  listed = source.listFilesMatching(dir + "/db", "*.chk", "");
  EXPECT_EQ(*listed, (std::vector<std::string>{dir + "/db/chaser.chk", dir + "/db/writer.chk"}));
  EXPECT_EQ(source.listFilesMatching(dir + "/db", "[", "").message(), "syntax error in pattern");

  // A copy replaces the stored file whole and leaves no temporary file behind.
  WriteFile(dir + "/bk/index/indexmap", "an older and longer version");
  ASSERT_TRUE(store.copyFile(dir + "/db/index/indexmap", dir + "/bk/index/indexmap").ok());
  EXPECT_EQ(ReadFile(dir + "/bk/index/indexmap"), "map");
  EXPECT_EQ(*store.listFiles(dir + "/bk/index"), std::vector<std::string>{dir + "/bk/index/indexmap"});
  EXPECT_FALSE(store.copyFile(dir + "/db/none", dir + "/bk/none").ok());
  // A move takes the file itself; one that is not there is an error, not an empty stored file.
  WriteFile(dir + "/private", "moved");
  ASSERT_TRUE(store.moveFile(dir + "/private", dir + "/bk/index/moved").ok());
  EXPECT_EQ(ReadFile(dir + "/bk/index/moved"), "moved");
  EXPECT_FALSE(fs::exists(dir + "/private"));
  fs::remove(dir + "/bk/index/moved");
  EXPECT_FALSE(store.moveFile(dir + "/db/none", dir + "/bk/none").ok());
  EXPECT_FALSE(fs::exists(dir + "/db/none"));
  EXPECT_EQ(*store.listFiles(dir + "/bk"), std::vector<std::string>{});

  // retrieveFile writes join(local directory, base(identifier)).
  fs::remove(dir + "/db/index/indexmap");
  ASSERT_TRUE(store.retrieveFile(dir + "/bk/index/indexmap", dir + "/db/index").ok());
  EXPECT_EQ(ReadFile(dir + "/db/index/indexmap"), "map");

  // renameFile replaces an existing target.
  WriteFile(dir + "/bk/a", "new");
  WriteFile(dir + "/bk/b", "old");
  ASSERT_TRUE(store.renameFile(dir + "/bk/a", dir + "/bk/b").ok());
  EXPECT_EQ(ReadFile(dir + "/bk/b"), "new");
  EXPECT_FALSE(fs::exists(dir + "/bk/a"));
  EXPECT_FALSE(store.deleteFile(dir + "/bk/a").ok());
  EXPECT_TRUE(store.deleteFile(dir + "/bk/b").ok());

  // deleteFiles empties a directory and keeps it; a missing directory is no error.
  EXPECT_TRUE(source.deleteFiles(dir + "/db").ok());
  EXPECT_TRUE(fs::is_directory(dir + "/db"));
  EXPECT_TRUE(fs::is_empty(dir + "/db"));
  EXPECT_TRUE(store.deleteFiles(dir + "/missing").ok());
  EXPECT_TRUE(store.listFiles(dir + "/missing").message().starts_with("open " + dir + "/missing: "));

  // CopyFile writes the whole source over the target.
  WriteFile(dir + "/x", "chaser");
  WriteFile(dir + "/y", "a much longer truncate checkpoint");
  ASSERT_TRUE(CopyFile(dir + "/x", dir + "/y").ok());
  EXPECT_EQ(ReadFile(dir + "/y"), "chaser");
  EXPECT_EQ(CopyFile(dir + "/none", dir + "/y").message(), "open " + dir + "/none: No such file or directory");
}

TEST(LocalStore, StoredNamesMustBePlainFileNames) {
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("chaser.chk\0x", 12)})
    EXPECT_FALSE(CheckPlainFileName(bad).ok()) << bad;
  for (std::string good : {"chunk-000000.000000", "..x", ".hidden", " lead", "con-x", "CONSOLE", "COM10", "LPT0",
                           "nul-chk", "com", "prn_", "Données", "日本"})
    EXPECT_TRUE(CheckPlainFileName(good).ok()) << good;
  EXPECT_FALSE(CheckPlainFileName("a/b").ok());
  // Names Windows cannot hold: a separator, a drive or a stream, a device with any extension
  // (blanks before it included), a name it shortens, the characters it keeps for itself.
  struct Case {
    std::string name, reason;
  };
  const std::vector<Case> windowsOnly = {
      {"a\\b", ""},  // a separator, which every system's check refuses as its own
      {"C:x", "a colon names a stream or a drive on Windows"},
      {"chaser.chk:evil", "a colon names a stream or a drive on Windows"},
      {"NUL.chk", "Windows keeps it for a device"},
      {"CON", "Windows keeps it for a device"},
      {"aux.txt", "Windows keeps it for a device"},
      {"prn.a.b", "Windows keeps it for a device"},
      {"Com1", "Windows keeps it for a device"},
      {"lpt9.log", "Windows keeps it for a device"},
      {"COM\xC2\xB9", "Windows keeps it for a device"},
      {"lpt\xC2\xB3.x", "Windows keeps it for a device"},
      {"CONIN$", "Windows keeps it for a device"},
      {"conout$.txt", "Windows keeps it for a device"},
      {"nul .txt", "Windows keeps it for a device"},
      {"writer.chk.", "Windows strips a trailing dot or space, so that it names another file"},
      {"chaser.chk ", "Windows strips a trailing dot or space, so that it names another file"},
      {"...", "Windows strips a trailing dot or space, so that it names another file"},
      {"a*b", "Windows allows no * in a name"},
      {"a?b", "Windows allows no ? in a name"},
      {"a<b", "Windows allows no < in a name"},
      {"a>b", "Windows allows no > in a name"},
      {"a|b", "Windows allows no | in a name"},
      {"a\"b", "Windows allows no \" in a name"},
      {"tab\there", "Windows allows no control character in a name"},
  };
  for (const Case& c : windowsOnly) {
    Status st = CheckPlainFileName(c.name);
#ifdef _WIN32
    EXPECT_EQ(st.message(), "refusing to write the stored file " + Quote(c.name) + ": its name is not a plain file name" +
                                (c.reason.empty() ? "" : " (" + c.reason + ")"));
#else
    EXPECT_TRUE(st.ok()) << c.name << ": " << st.message();
#endif
  }
}

// A store that lists what it is told and records what it is asked to retrieve.
class ScriptedStore : public BackupDestinationLocal {
  TestStoreOutput quiet_;

 public:
  ScriptedStore(std::vector<std::string> data)
      : BackupDestinationLocal("bk", "bk/index", quiet_.Output()), data_(std::move(data)) {}
  Result<std::vector<std::string>> listFiles(const std::string& directory) override {
    if (directory == getDataPath()) return data_;
    return std::vector<std::string>{};
  }
  // Its files are names only.
  bool holdsLocalPaths() override { return false; }
  Result<std::vector<StoredFile>> listStoredFiles(const std::string& directory) override {
    std::vector<StoredFile> files;
    if (directory == getDataPath())
      for (const auto& id : data_) files.push_back({id, 8, true, ""});
    return files;
  }
  Status retrieveFile(const std::string& identifier, const std::string&, const ExpectedFile&) override {
    retrieved.push_back(identifier);
    return Status::Ok();
  }
  std::vector<std::string> retrieved;

 private:
  std::vector<std::string> data_;
};

// Every listed name is checked before anything is emptied or retrieved.
TEST(Restore, RefusesStoredNamesThatWouldLeaveTheLocalDirectory) {
  const std::string dir = MakeTempDir("vantry-restore");
  for (std::string bad : {"bk/..", "bk/.", "."}) {
    SCOPED_TRACE(bad);
    std::filesystem::create_directories(dir + "/db");
    WriteFile(dir + "/db/chaser.chk", "kept");
    ScriptedStore store({"bk/chaser.chk", bad, "bk/chunk-000000.000000"});
    TestStoreOutput quiet;
    BackupSourceLocal source(dir + "/db", dir + "/db/index", Config{}, quiet.log);
    BackupManager manager(source, store);
    RecordingUi ui;
    EXPECT_FALSE(manager.DoRestore(ui, true));
    EXPECT_EQ(store.retrieved, std::vector<std::string>{});
    EXPECT_EQ(ui.err, "[error] refusing to restore from " + path::dir(bad) + " [local]: refusing to write the stored "
                      "file \"" + path::base(bad) + "\": its name is not a plain file name\n");
    EXPECT_EQ(ReadFile(dir + "/db/chaser.chk"), "kept");
  }
}

TEST(Progress, RenderingShowsShareBarRateAndTimes) {
  std::string half, full;
  for (int i = 0; i < 20; ++i) half += "\xe2\x96\x88";
  full = half + half;
  EXPECT_EQ(ProgressBar::Render(512, 1024, 1.0), "\r  50% |" + half + std::string(20, ' ') + "| (0.500 kB/s) [1s:1s]");
  EXPECT_EQ(ProgressBar::Render(3u << 20, 3u << 20, 1.0), "\r 100% |" + full + "| (3.000 MB/s) [1s:0s]");
  EXPECT_EQ(ProgressBar::Render(0, 0, 0.0), "\r 100% |" + full + "| (0.000 kB/s) [0s:0s]");
  EXPECT_EQ(ProgressBar::Render(1, 100, 75.0).substr(0, 7), "\r   1% ");
  EXPECT_TRUE(ProgressBar::Render(1, 100, 75.0).ends_with("[1m15s:2h3m45s]"));
}

}  // namespace

namespace {

TEST(DirectAccess, RefusedTransfersFallBackToCachedAccess) {
  std::mt19937_64 rng(5);
  const std::string dir = MakeTempDir("vantry-direct");
  const std::string bytes = RandomBytes(rng, 10000);
  WriteFile(dir + "/f", bytes);
  auto file = platform::DirectFile::OpenRead(dir + "/f");
  ASSERT_TRUE(file.ok()) << file.message();
  // A buffer off the alignment is refused by direct access; the read still succeeds.
  platform::AlignedBuffer buffer(16384);
  auto got = file->ReadFull(buffer.data() + 1, 12288, 0);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, bytes.size());
  EXPECT_TRUE(std::string(buffer.data() + 1, *got) == bytes);
  // Wine does not bypass its cache, so nothing is ever refused there.
  if (!UnderWine()) {
    EXPECT_FALSE(file->IsDirect());
  }
  // Reads at the end give what is there; an aligned read past the end gives nothing.
  got = file->ReadFull(buffer.data(), 4096, 8192);
  EXPECT_EQ(*got, bytes.size() - 8192);
  got = file->ReadFull(buffer.data(), 4096, 12288);
  EXPECT_EQ(*got, 0u);
  EXPECT_FALSE(platform::DirectFile::OpenRead(dir + "/none").ok());
}

}  // namespace

namespace {

TEST(SparseFiles, HolesAndZeroBlocksCopyToTheSameBytes) {
  std::mt19937_64 rng(6);
  for (const auto& dir : testDirs()) {
    const std::string tmp = dir + "/tmp-sparse";
    fs::create_directories(tmp);
    const char* saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved ? saved : "";
    for (const auto& [k, v] : TempDirEnv(tmp)) vantry::test::SetEnv(k, v);
    // Data, a hole, data, a written run of zeros, and a hole at the end.
    const std::string p = dir + "/chunk-000007.000000";
    {
      std::string bytes = RandomBytes(rng, 3000) + std::string(3u << 20, '\0') + RandomBytes(rng, 5000) +
                          std::string(2u << 20, '\0');
      WriteFile(p, bytes.substr(0, 3000));
      fs::resize_file(p, (3u << 20) + 3000);
      std::FILE* f = std::fopen(p.c_str(), "ab");
      std::fwrite(bytes.data() + 3000 + (3u << 20), 1, 5000 + (1u << 20), f);
      std::fclose(f);
      fs::resize_file(p, bytes.size() + (4u << 20));
    }
    const std::string content = ReadFile(p);
    auto copy = CopyToTempDir(p);
    ASSERT_TRUE(copy.ok()) << copy.message();
    EXPECT_TRUE(ReadFile(copy->path) == content) << dir;
    TestStoreOutput quiet;
    BackupDestinationLocal store(dir, dir, quiet.Output());
    ASSERT_TRUE(store.copyFile(p, dir + "/stored").ok());
    EXPECT_TRUE(ReadFile(dir + "/stored") == content) << dir;
    ASSERT_TRUE(CopyFile(p, dir + "/copied").ok());
    EXPECT_TRUE(ReadFile(dir + "/copied") == content) << dir;
    if (saved) vantry::test::SetEnv("TMPDIR", savedTmp.c_str()); else vantry::test::UnsetEnv("TMPDIR");
  }
}

}  // namespace

namespace {

// A source that has fewer bytes than the size its copy started with (it shrank meanwhile) must
// fail the copy, whether the missing bytes were data or the end of a sparse file.
TEST(ShortSource, CopyOfAFileThatShrankIsAnError) {
  std::mt19937_64 rng(8);
  for (const auto& dir : testDirs()) {
    const std::string p = dir + "/chunk-000011.000000";
    struct Case {
      std::string name;
      uint64_t dataBytes, holeBytes, claimed;
    } cases[] = {
        {"data cut short", 10000, 0, 20000},
        {"a hole at the end cut short", 5000, 1u << 20, (1u << 20) + 5000 + 4096},
        {"nothing left", 0, 0, 4096},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(dir + ": " + c.name);
      WriteFile(p, RandomBytes(rng, size_t(c.dataBytes)));
      fs::resize_file(p, c.dataBytes + c.holeBytes);
      auto in = platform::File::OpenRead(p);
      ASSERT_TRUE(in.ok());
      auto out = platform::File::Create(dir + "/copy");
      ASSERT_TRUE(out.ok());
      Status copied = platform::CopyContent(*in, *out, c.claimed);
      EXPECT_EQ(copied.message(), Format("read %s: unexpected end of file after %llu of %llu bytes", p.c_str(),
                                         (unsigned long long)(c.dataBytes + c.holeBytes),
                                         (unsigned long long)c.claimed));
    }
    // The whole size is no error, and neither is a source that grew.
    WriteFile(p, RandomBytes(rng, 9000));
    auto in = platform::File::OpenRead(p);
    auto out = platform::File::Create(dir + "/copy");
    EXPECT_TRUE(platform::CopyContent(*in, *out, 8000).ok());
    EXPECT_EQ(fs::file_size(dir + "/copy"), 8000u);
  }
}

}  // namespace

namespace {

// Every byte that a copy has reported done is already in the target and reads back as the
// source's byte: restores hash the target behind the copy on that promise. Between a disk
// directory and tmpfs the kernel refuses its in-file-system copy and the fallbacks do the work.
TEST(KernelCopy, ReportedBytesReadBackFromTheTarget) {
  std::mt19937_64 rng(9);
  const std::vector<std::string> dirs = testDirs();
  struct Layout {
    std::string name;
    std::vector<std::pair<uint64_t, bool>> runs;  // length, data (else a hole)
  } layouts[] = {
      {"data only, over several slices", {{(20u << 20) + 123, true}}},
      {"a hole first", {{3u << 20, false}, {5000, true}}},
      {"a hole between data", {{7000, true}, {9u << 20, false}, {4096, true}}},
      {"a hole at the end", {{(9u << 20) + 1, true}, {2u << 20, false}}},
      {"nothing but a hole", {{1u << 20, false}}},
  };
  for (const auto& from : dirs) {
    for (const auto& to : dirs) {
      for (const auto& layout : layouts) {
        SCOPED_TRACE(from + " -> " + to + ": " + layout.name);
        const std::string p = from + "/source", q = to + "/target";
        fs::remove(p);
        std::string content;
        {
          std::FILE* f = std::fopen(p.c_str(), "wb");
          for (const auto& [length, data] : layout.runs) {
            content += data ? RandomBytes(rng, size_t(length)) : std::string(size_t(length), '\0');
            if (data) {
              std::fseek(f, long(content.size() - length), SEEK_SET);
              std::fwrite(content.data() + content.size() - length, 1, size_t(length), f);
            }
          }
          std::fclose(f);
          fs::resize_file(p, content.size());
        }
        auto in = platform::File::OpenRead(p);
        auto out = platform::File::Create(q);
        ASSERT_TRUE(in.ok() && out.ok());
        uint64_t reported = 0;
        std::string readBack;
        bool matched = true;
        Status copied = platform::CopyContent(*in, *out, content.size(), [&](uint64_t n) {
          reported += n;
          std::string got(size_t(reported - readBack.size()), '\0');
          auto r = out->ReadAt(got.data(), got.size(), readBack.size());
          if (!r.ok() || *r != got.size()) matched = false;
          readBack += got;
        });
        ASSERT_TRUE(copied.ok()) << copied.message();
        EXPECT_TRUE(matched) << "a reported range was not yet in the target";
        EXPECT_EQ(reported, content.size());
        EXPECT_TRUE(readBack == content);
        (void)out->Close();
        EXPECT_TRUE(ReadFile(q) == content);
      }
    }
  }
}

}  // namespace
