// Stored names that Windows cannot give to a file of a local directory, or that it takes for
// another file, with the reason a restore on Windows gives for each; elsewhere they are ordinary
// names. Shared by the restore tests of the local, S3 and Azure stores.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/run_cli.h"

namespace vantry::test {

struct WindowsName {
  std::string name;
  std::string reason;
  bool localStore;  // can be put into a local store's directory on Windows (through \\?\ paths)
};

inline const std::vector<WindowsName>& WindowsOnlyNames() {
  static const std::vector<WindowsName> names = {
      {"NUL.chk", "Windows keeps it for a device", true},
      {"CON", "Windows keeps it for a device", true},
      {"aux.txt", "Windows keeps it for a device", true},
      {"COM1.log", "Windows keeps it for a device", true},
      {"writer.chk.", "Windows strips a trailing dot or space, so that it names another file", true},
      {"chaser.chk ", "Windows strips a trailing dot or space, so that it names another file", true},
      {"...", "Windows strips a trailing dot or space, so that it names another file", true},
      {"a*b", "Windows allows no * in a name", false},
      {"chaser.chk:evil", "a colon names a stream or a drive on Windows", false},
      {"C:x", "a colon names a stream or a drive on Windows", false},
  };
  return names;
}

// Restores of a complete store with each of the names added to it, and with two names that differ
// in letter case: on Windows each is refused naming the file and the database in live keeps its
// chaser.chk, elsewhere each restores the files as they are. storeDir is the store's directory as
// the restore shows it, kind its kind; put adds a file, remove takes it away again. localStore
// leaves out the names that a local directory on Windows cannot be given.
inline void ExpectNamesRefusedOnWindows(const std::string& storeDir, const std::string& kind, const std::string& live,
                                        const std::function<void(const std::string&, const std::string&)>& put,
                                        const std::function<void(const std::string&)>& remove,
                                        const std::function<RunResult()>& restore, bool localStore) {
  struct Case {
    std::vector<std::string> names;
    std::string refusal;  // on Windows
  };
  std::vector<Case> cases;
  for (const auto& n : WindowsOnlyNames()) {
    if (localStore && !n.localStore) continue;
    cases.push_back({{n.name}, "[error] refusing to restore from " + storeDir + " [" + kind +
                                   "]: refusing to write the stored file \"" + n.name +
                                   "\": its name is not a plain file name (" + n.reason + ")"});
  }
  if (!localStore)
    cases.push_back({{"README.TXT", "readme.txt"}, "[error] refusing to restore: " + storeDir + "/README.TXT [" + kind +
                                                      "] and " + storeDir + "/readme.txt [" + kind +
                                                      "] would be one file in " + live});
  WriteFile(live + "/chaser.chk", "live");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    for (const auto& name : c.names) put(name, "a file named " + name);
    RunResult r = restore();
#ifdef _WIN32
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Colored(c.refusal) + "\n" + Colored("[error] restore failed!") + "\n");
    EXPECT_EQ(ReadFile(live + "/chaser.chk"), "live");
#else
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& name : c.names) EXPECT_EQ(ReadFile(live + "/" + name), "a file named " + name);
    WriteFile(live + "/chaser.chk", "live");
#endif
    for (const auto& name : c.names) remove(name);
  }
}

}  // namespace vantry::test
