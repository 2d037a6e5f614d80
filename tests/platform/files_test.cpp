// The file operations of the platform layer where the systems differ: listings and removal on
// paths of any length, the form under which a file system compares names, local directories
// typed in the forms Windows has, and whether the entries of a directory can be removed.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_cli.h"
#ifdef _WIN32
#include "platform/windows_text.h"
#include "support/held_files.h"
#endif

namespace vantry::platform {
namespace {

// A directory name that makes paths long: a few of them pass the 260 characters of Windows.
const std::string kLong(100, 'd');

void put(const std::string& path, const std::string& content) {
  auto file = File::Create(path);
  ASSERT_TRUE(file.ok()) << file.message();
  ASSERT_TRUE(file->Write(content.data(), content.size()).ok());
  ASSERT_TRUE(file->Close().ok());
}

std::vector<std::string> namesIn(const std::string& dir) {
  auto entries = ListDirectory(dir);
  EXPECT_TRUE(entries.ok()) << entries.message();
  std::vector<std::string> names;
  if (entries.ok())
    for (const auto& e : *entries) names.push_back(e.name + (e.kind == EntryKind::Directory ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Listing, LongPathsListTheirOwnEntriesAndRemoveWhole) {
  const std::string root = test::MakeTempDir("vantry-listing");
  // The working directory has entries of its own, which a listing must never return instead.
  put(root + "/decoy.txt", "x");
  const std::string deep = root + "/" + kLong + "/" + kLong + "/" + kLong + "/db";
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(CreateDirectories(deep + "/index").ok());
  put(deep + "/chaser.chk", "12345678");
  put(deep + "/index/indexmap", "map");
  EXPECT_EQ(namesIn(deep), (std::vector<std::string>{"chaser.chk", "index/"}));

  auto st = StatEntry(deep + "/chaser.chk");
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(st->kind, EntryKind::File);
  EXPECT_EQ(st->size, 8u);
  auto resolved = ResolvePath(deep + "/index/../chaser.chk");
  ASSERT_TRUE(resolved.ok()) << resolved.message();
  EXPECT_TRUE(PathWithin(*resolved, *ResolvePath(deep))) << *resolved;

  ASSERT_TRUE(RemoveAll(root + "/" + kLong).ok());
  EXPECT_EQ(namesIn(root), std::vector<std::string>{"decoy.txt"});
  EXPECT_EQ(StatEntry(deep)->kind, EntryKind::Missing);
}

TEST(Listing, MissingDirectoriesAndFilesAreTold) {
  const std::string root = test::MakeTempDir("vantry-listing");
  auto missing = ListDirectory(root + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().kind(), StatusKind::NotFound);
  EXPECT_EQ(missing.message(), "open " + root + "/missing: No such file or directory");
  put(root + "/file", "x");
  auto file = ListDirectory(root + "/file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.message(), "open " + root + "/file: Not a directory");
  EXPECT_TRUE(RemoveAll(root + "/missing").ok());
  EXPECT_EQ(RemoveFile(root + "/missing").kind(), StatusKind::NotFound);
}

TEST(Names, KeysAreTheFormTheFileSystemComparesNamesIn) {
  struct Case {
    std::string a, b;
    bool sameOnWindows;
  };
  for (const Case& c : std::vector<Case>{
           {"readme.txt", "README.TXT", true},
           {"chaser.chk", "CHASER.CHK", true},
           {"writer.chk", "writer.chk.", true},
           {"chaser.chk", "chaser.chk ", true},
           {"x", "x. . .", true},
           {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},  // été, ÉTÉ
           {"\xcf\x83", "\xce\xa3", true},                      // σ, Σ
           {"a", "b", false},
           {".x", "x", false},
           {"chunk-000001.000000", "chunk-000001.000001", false},
       }) {
    const bool same = PathElementKey(c.a) == PathElementKey(c.b);
#ifdef _WIN32
    EXPECT_EQ(same, c.sameOnWindows) << c.a << " / " << c.b;
#else
    EXPECT_EQ(same, c.a == c.b) << c.a << " / " << c.b;
#endif
  }
}

TEST(LocalDirectories, FormsThatJoiningWouldChangeAreMadeFirm) {
#ifndef _WIN32
  // Elsewhere every path stays as typed.
  for (std::string p : {"db", "/var/db", "C:", "//server/share", "../db"}) EXPECT_EQ(LocalDirectory(p), p);
#else
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  std::string here = Narrow(cwd, n);
  ASSERT_GE(here.size(), 3u);
  const std::string drive = here.substr(0, 2);
  // Relative paths compose as they are; a drive's current directory and . or .. are resolved.
  EXPECT_EQ(LocalDirectory("db"), "db");
  EXPECT_EQ(LocalDirectory("..\\db"), "..\\db");
  EXPECT_EQ(LocalDirectory(drive + "\\db"), drive + "\\db");
  EXPECT_EQ(LocalDirectory(drive), here == drive + "\\" ? drive + "/" : here);
  EXPECT_EQ(LocalDirectory(drive + "sub"), (here.back() == '\\' ? here : here + "\\") + "sub");
  EXPECT_EQ(LocalDirectory(drive + "\\x\\..\\db"), drive + "\\db");
  EXPECT_EQ(LocalDirectory(drive + "/x/../db"), drive + "\\db");
  // Roots of shares and of the \\?\ and \\.\ forms keep their backslashes.
  EXPECT_EQ(LocalDirectory("//nas/share/db"), "\\\\nas\\share\\db");
  EXPECT_EQ(LocalDirectory("//?/C:/db"), "\\\\?\\C:\\db");
  EXPECT_EQ(LocalDirectory("\\\\?\\C:\\db"), "\\\\?\\C:\\db");
  EXPECT_EQ(LocalDirectory("//./C:/db"), "\\\\.\\C:\\db");
#endif
}

#ifdef _WIN32
TEST(Removal, EntriesHeldOpenByAnotherProgramAreFoundBeforeAnythingIsRemoved) {
  const std::string root = test::MakeTempDir("vantry-removal");
  ASSERT_TRUE(CreateDirectories(root + "/db/index").ok());
  put(root + "/db/chaser.chk", "c");
  put(root + "/db/index/ptable", "p");
  EXPECT_TRUE(CheckRemovable(root + "/db", true).ok());
  // Whatever it shares, a handle of another program keeps the name or blocks the removal.
  for (std::string mode : {"-", "r", "rw", "rwd"}) {
    SCOPED_TRACE(mode);
    for (std::string held : {"db/chaser.chk", "db/index/ptable", "db/index"}) {
      test::HeldFiles holder(mode, {root + "/" + held});
      Status st = CheckRemovable(root + "/db", true);
      EXPECT_EQ(st.message(), root + "/" + held + " cannot be removed: " + SystemErrorText(ERROR_SHARING_VIOLATION));
    }
  }
  EXPECT_EQ(CheckRemovable(root + "/missing").kind(), StatusKind::NotFound);
}

TEST(Removal, ReadOnlyFilesAreRemovedWhenTheirDirectoryIsReplaced) {
  const std::string root = test::MakeTempDir("vantry-removal");
  ASSERT_TRUE(CreateDirectories(root + "/db/index").ok());
  put(root + "/db/chunk-000000.000000", "c");
  put(root + "/db/index/indexmap", "i");
  for (std::string name : {"db/chunk-000000.000000", "db/index/indexmap"})
    ASSERT_TRUE(SetFileAttributesW(WidePath(root + "/" + name).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(CheckRemovable(root + "/db", true).ok());
  ASSERT_TRUE(RemoveAll(root + "/db").ok());
  EXPECT_EQ(StatEntry(root + "/db")->kind, EntryKind::Missing);
}

TEST(Program, TheManifestDeclaresLongPathAwareness) {
  HMODULE program = LoadLibraryExW(WidePath(VANTRY_CLI_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(program, found)));
  std::string manifest(data, SizeofResource(program, found));
  FreeLibrary(program);
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}
#endif

}  // namespace
}  // namespace vantry::platform
