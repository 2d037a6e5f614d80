// Local directories given the ways an operator gives them: paths of any length and names outside
// ASCII on every system, and on Windows a drive's current directory ("C:"), the "\\?\" and
// "\\.\" forms, and a share. Each backs up, restores and verifies the sample database.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/backup_support.h"
#include "base/strings.h"
#include "platform/files.h"
#include "support/held_files.h"
#include "support/windows_names.h"
#include "utils/directories.h"
#ifdef _WIN32
#include "platform/environment.h"
#include "platform/windows_text.h"
#endif

namespace vantry::test {
namespace {

// Every regular file under root by relative path, read through the platform layer, which takes
// paths of any length.
void readTree(const std::string& root, const std::string& prefix, std::map<std::string, std::string>& out) {
  auto entries = platform::ListDirectory(root);
  ASSERT_TRUE(entries.ok()) << entries.message();
  for (const auto& e : *entries) {
    const std::string path = root + "/" + e.name;
    if (e.kind == platform::EntryKind::Directory) {
      readTree(path, prefix + e.name + "/", out);
    } else if (e.kind == platform::EntryKind::File) {
      auto file = platform::File::OpenRead(path);
      ASSERT_TRUE(file.ok()) << file.message();
      std::string content(e.size, '\0');
      auto got = file->ReadAt(content.data(), content.size(), 0);
      ASSERT_TRUE(got.ok() && *got == e.size) << path;
      out[prefix + e.name] = content;
    }
  }
}
std::map<std::string, std::string> treeAt(const std::string& root) {
  std::map<std::string, std::string> out;
  readTree(root, "", out);
  return out;
}

void writeTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    const std::string path = root + "/" + name;
    ASSERT_TRUE(platform::CreateDirectories(path.substr(0, path.rfind('/'))).ok());
    auto file = platform::File::Create(path);
    ASSERT_TRUE(file.ok()) << file.message();
    ASSERT_TRUE(file->Write(content.data(), content.size()).ok());
  }
}

const std::map<std::string, std::string>& sample() {
  static const std::map<std::string, std::string> files = treeAt(std::string(VANTRY_SOURCE_DIR) + "/examples/sample-db");
  return files;
}

// What a restore leaves: the store's files and truncate.chk made from chaser.chk.
std::map<std::string, std::string> restored(std::map<std::string, std::string> files) {
  files["truncate.chk"] = files.at("chaser.chk");
  return files;
}

class LocalPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sample().empty());
    // The working directory holds files of its own, which a listing must never return instead.
    writeTree(work, {{"decoy.txt", "not a database file"}});
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "admin");
    RunOptions o;
    o.cwd = work;
    return RunCli(args, o);
  }
  // A backup of db into store, a restore of it into into, and a verification of both ends; the
  // copy lines show the database's directory as shown.
  void roundTrip(const std::string& db, const std::string& store, const std::string& into, std::string shown = "") {
    if (shown.empty()) shown = db;
    RunResult result = run({"backup", "-databasesource", db, "-databasedestination", store, "-y"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(DropProgress(result.out).find("\n" + shown + "/chunk-000003.000000 -> "), std::string::npos) << result.out;
    result = run({"restore", "-databasesource", into, "-databasedestination", store, "-y"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const std::string& dir : {db, into}) {
      result = run({"verify_db", "-databasepath", dir});
      EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
      EXPECT_NE(result.out.find("Last chunk number: 3"), std::string::npos) << result.out;
    }
  }
  std::string root = MakeTempDir("vantry-paths");
  std::string work = root + "/work";
};

TEST_F(LocalPaths, PathsOfAnyLengthBackUpRestoreAndVerify) {
  // Past the 260 characters of Windows' traditional limit.
  const std::string deep = root + "/" + std::string(90, 'd') + "/" + std::string(90, 'e') + "/" + std::string(90, 'f');
  writeTree(deep + "/db", sample());
  roundTrip(deep + "/db", deep + "/bk", deep + "/restored");
  EXPECT_EQ(treeAt(deep + "/bk"), sample());
  EXPECT_EQ(treeAt(deep + "/restored"), restored(sample()));
  // The working directory gained the verification's log and nothing else.
  auto here = treeAt(work);
  EXPECT_EQ(here.size(), 2u);
  EXPECT_EQ(here["decoy.txt"], "not a database file");
  EXPECT_EQ(here.count("verify_db.error.log"), 1u);
}

TEST_F(LocalPaths, NamesOutsideAsciiBackUpRestoreAndVerify) {
  const std::string dir = root + "/Donn\xc3\xa9" "es/\xe6\x97\xa5\xe6\x9c\xac";  // Données/日本
  writeTree(dir + "/db", sample());
  roundTrip(dir + "/db", dir + "/bk", dir + "/restored");
  EXPECT_EQ(treeAt(dir + "/bk"), sample());
  EXPECT_EQ(treeAt(dir + "/restored"), restored(sample()));
}

// Stored names that Windows cannot hold are refused by a restore there before anything is
// emptied, naming the file; elsewhere they are ordinary names and restored.
TEST_F(LocalPaths, RestoreRefusesStoredNamesTheLocalFileSystemCannotHold) {
  writeTree(root + "/bk", sample());
  ASSERT_TRUE(platform::CreateDirectories(root + "/r").ok());
  ExpectNamesRefusedOnWindows(
      root + "/bk", "local", root + "/r",
      [&](const std::string& name, const std::string& body) { writeTree(root + "/bk", {{name, body}}); },
      [&](const std::string& name) { ASSERT_TRUE(platform::RemoveFile(root + "/bk/" + name).ok()); },
      [&] { return run({"restore", "-databasesource", root + "/r", "-databasedestination", root + "/bk", "-y"}); },
      true);
}

#ifdef _WIN32
std::string backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A drive letter of its own for a folder: the one the test script maps (VANTRY_TEST_DRIVE and
// VANTRY_TEST_DRIVE_FOLDER; Wine resolves letters only from its own mappings), else one defined
// onto a new folder as subst does, for as long as this lives.
class MappedDrive {
 public:
  explicit MappedDrive(const std::string& fallback) {
    drive_ = platform::GetEnv("VANTRY_TEST_DRIVE").value_or("");
    folder_ = platform::GetEnv("VANTRY_TEST_DRIVE_FOLDER").value_or("");
    if (!drive_.empty() && !folder_.empty()) return;
    drive_.clear();
    folder_ = fallback;
    EXPECT_TRUE(platform::CreateDirectories(folder_).ok());
    DWORD used = GetLogicalDrives();
    for (char letter = 'Q'; letter <= 'Y' && drive_.empty(); ++letter) {
      if (used & (1u << (letter - 'A'))) continue;
      std::string name = std::string(1, letter) + ":";
      if (!DefineDosDeviceW(0, platform::Widen(name).c_str(), platform::Widen(backslashed(folder_)).c_str())) continue;
      defined_ = true;
      drive_ = name;
      if (GetFileAttributesW(platform::Widen(name + "\\").c_str()) == INVALID_FILE_ATTRIBUTES) drive_.clear();
    }
  }
  ~MappedDrive() {
    if (defined_) DefineDosDeviceW(DDD_REMOVE_DEFINITION, platform::Widen(drive_).c_str(), nullptr);
  }
  const std::string& Drive() const { return drive_; }
  const std::string& Folder() const { return folder_; }

 private:
  std::string drive_, folder_;
  bool defined_ = false;
};

TEST_F(LocalPaths, ADriveAloneIsItsCurrentDirectoryNotItsRoot) {
  MappedDrive m(root + "/drive");
  if (m.Drive().empty()) GTEST_SKIP() << "no drive letter could be defined";
  // Whatever an earlier run left on the script's drive goes first.
  ASSERT_TRUE(DeleteDirectoryContents(m.Folder()).ok());
  const std::string mapped = m.Folder();
  writeTree(mapped, {{"keep.txt", "the drive's root"}, {"index/keep.txt", "an index of the root"},
                     {"work/old.txt", "replaced"}});
  writeTree(root + "/bk", sample());
  RunOptions o;
  o.cwd = m.Drive() + "\\work";
  RunResult r = RunCli({"admin", "restore", "-databasesource", m.Drive(), "-databasedestination", root + "/bk", "-y"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("- Restore data from " + root + "/bk [local] to " + m.Drive() + "\\work"), std::string::npos)
      << r.out;
  // The root keeps what it held; the current directory is the database now.
  auto tree = treeAt(mapped);
  EXPECT_EQ(tree["keep.txt"], "the drive's root");
  EXPECT_EQ(tree["index/keep.txt"], "an index of the root");
  EXPECT_EQ(treeAt(mapped + "/work"), restored(sample()));

  r = RunCli({"admin", "backup", "-databasesource", m.Drive(), "-databasedestination", root + "/bk2", "-y"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(treeAt(root + "/bk2"), restored(sample()));
}

TEST_F(LocalPaths, TheExtendedAndDeviceFormsKeepTheirRoots) {
  writeTree(root + "/db", sample());
  const std::string absolute = backslashed(root);
  // What each form is written as where it shows in the copy lines.
  struct Form {
    std::string typed, shown;
  };
  int n = 0;
  for (const Form& f : std::vector<Form>{{"\\\\?\\" + absolute + "\\db", "\\\\?\\" + absolute + "\\db"},
                                         {"//?/" + root + "/db", "\\\\?\\" + absolute + "\\db"},
                                         {"//./" + root + "/db", "\\\\.\\" + absolute + "\\db"}}) {
    SCOPED_TRACE(f.typed);
    const std::string store = root + "/bk" + std::to_string(++n);
    RunResult r = run({"backup", "-databasesource", f.typed, "-databasedestination", store, "-y"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(DropProgress(r.out).find("\n" + f.shown + "/chaser.chk -> " + store + "/chaser.chk [local] "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(treeAt(store), sample());
    r = run({"restore", "-databasesource", f.typed + "-restored", "-databasedestination", store, "-y"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(treeAt(root + "/db-restored"), restored(sample()));
  }
}

// A stored file whose name differs from the database's only in letter case is that file to
// Windows: a differential backup compares them and does not delete it as extraneous.
TEST_F(LocalPaths, NamesOfAnotherCaseAreOneFile) {
  writeTree(root + "/db", sample());
  RunResult r = run({"backup", "-databasesource", root + "/db", "-databasedestination", root + "/bk", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(platform::RenameReplacing(root + "/bk/chaser.chk", root + "/bk/CHASER.CHK").ok());
  r = run({"backup", "-databasesource", root + "/db", "-databasedestination", root + "/bk", "-differential",
           "-deleteextra", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string out = DropProgress(r.out);
  EXPECT_NE(out.find(Inf("\n" + root + "/db/chaser.chk -> " + root + "/bk/chaser.chk [local] (skipped)")),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("CHASER.CHK"), std::string::npos) << out;
  EXPECT_NE(out.find("No extraneous file found"), std::string::npos) << out;
  r = run({"restore", "-databasesource", root + "/r", "-databasedestination", root + "/bk", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One file of that name, in whichever case the store kept it.
  std::vector<std::string> names;
  for (const auto& [name, content] : treeAt(root + "/r")) names.push_back(ToLower(name));
  EXPECT_EQ(names, (std::vector<std::string>{"chaser.chk", "chunk-000000.000001", "chunk-000002.000000",
                                             "chunk-000003.000000", "index/indexmap", "index/ptable-0f1c",
                                             "index/ptable-7a2e", "truncate.chk", "writer.chk"}));
}

// Files that another program holds open, whatever it shares, keep a restore or a full backup
// from starting: nothing is removed. Read-only files are replaced, as asked.
TEST_F(LocalPaths, FilesInUseStopTheRunBeforeAnythingIsRemoved) {
  writeTree(root + "/bk", sample());
  writeTree(root + "/r", sample());
  const auto before = treeAt(root + "/r");
  for (std::string mode : {"-", "r", "rw", "rwd"}) {
    SCOPED_TRACE(mode);
    RunResult r;
    {
      HeldFiles held(mode, {root + "/r/chunk-000002.000000"});
      r = run({"restore", "-databasesource", root + "/r", "-databasedestination", root + "/bk", "-y"});
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Err("[error] refusing to restore: the database directory " + root + "/r cannot be emptied: " +
                         root + "/r/chunk-000002.000000 cannot be removed: " +
                         platform::SystemErrorText(ERROR_SHARING_VIOLATION)) +
                         Err("[error] restore failed!"));
    EXPECT_TRUE(treeAt(root + "/r") == before);
    {
      HeldFiles held(mode, {root + "/bk/index/indexmap"});
      r = run({"backup", "-databasesource", root + "/r", "-databasedestination", root + "/bk", "-y"});
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(root + "/bk/index/indexmap cannot be removed: " +
                         platform::SystemErrorText(ERROR_SHARING_VIOLATION)),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(treeAt(root + "/bk") == sample());
  }
  for (std::string name : {"r/chunk-000002.000000", "r/index/indexmap", "r/chaser.chk"})
    ASSERT_TRUE(SetFileAttributesW(platform::WidePath(root + "/" + name).c_str(), FILE_ATTRIBUTE_READONLY));
  RunResult r = run({"restore", "-databasesource", root + "/r", "-databasedestination", root + "/bk", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(treeAt(root + "/r") == restored(sample()));
}

TEST_F(LocalPaths, ASharedFolderKeepsItsRoot) {
  // A loopback share to a folder of the test's: \\server\share and the folder it serves
  // (scripts/test-windows makes one where Wine offers it).
  const std::string share = platform::GetEnv("VANTRY_TEST_SHARE").value_or("");
  const std::string folder = platform::GetEnv("VANTRY_TEST_SHARE_FOLDER").value_or("");
  if (share.empty() || folder.empty()) GTEST_SKIP() << "no loopback share (VANTRY_TEST_SHARE)";
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  writeTree(folder + "/" + name + "/db", sample());
  std::string forward = share;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  for (const std::string& typed : {share + "\\" + name, forward + "/" + name}) {
    SCOPED_TRACE(typed);
    roundTrip(typed + "/db", root + "/bk", typed + "/restored", backslashed(typed) + "\\db");
    EXPECT_EQ(treeAt(folder + "/" + name + "/restored"), restored(sample()));
  }
}
#endif

}  // namespace
}  // namespace vantry::test
