// What runs of this program leave behind while they work (private copies of the last chunk,
// partial files beside a copy's target), and how a later run tells one still in use from one a
// killed run left. Each such entry is named after the host and the process that made it and is
// locked (platform/locks.h) for as long as that run uses it: only an entry of this host whose
// lock can be taken is proven to be left over, whatever the process id says in another process
// namespace. Entries named as earlier versions named them carry no host and were never locked;
// they are left over when no process of their id is running here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/files.h"
#include "platform/locks.h"

namespace vantry {

// What an interrupted run of this program left behind and a later run may remove: the entry and
// the process that made it, which is no longer running. The lock, when the entry has one, is
// held until the entry is removed.
struct DeadLeftover {
  std::string path;
  int64_t pid = 0;
  std::optional<platform::EntryLock> lock;
};

// A private directory of a last chunk's copy under the system's temporary directory, locked for
// as long as `lock` lives.
struct PrivateDirectory {
  std::string path;
  platform::EntryLock lock;
};
Result<PrivateDirectory> CreatePrivateDirectory();
// The private directories under the system's temporary directory whose run has ended, and
// that belong to this user.
std::vector<DeadLeftover> FindDeadTempCopies();

// A new temporary file beside target that becomes target once it is complete, locked for as
// long as `lock` lives (which may outlast the file's own handle, until the rename).
struct PartialFile {
  platform::File file;
  platform::EntryLock lock;
};
Result<PartialFile> CreatePartialFile(const std::string& target);
// Whether the name is one of a temporary file (CreatePartialFile), or of a shape earlier
// versions gave them.
bool IsPartialFileName(std::string_view name);
// The temporary files directly in the directory whose run has ended, and that belong to this user.
std::vector<DeadLeftover> FindDeadPartialFiles(const std::string& directory);

}  // namespace vantry
