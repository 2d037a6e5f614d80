// Stored names that Windows cannot give to a file of a local directory, or that it takes for
// another file, with the reason a restore on Windows gives for each; elsewhere they are ordinary
// names. Shared by the restore tests of the local, S3 and Azure stores.
#pragma once

#include <string>
#include <vector>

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

// The line a restore on Windows refuses such a name with; from is the store's directory with its
// kind ("bk [local]").
inline std::string RefusedNameLine(const std::string& from, const WindowsName& n) {
  return "[error] refusing to restore from " + from + ": refusing to write the stored file \"" + n.name +
         "\": its name is not a plain file name (" + n.reason + ")";
}

}  // namespace vantry::test
