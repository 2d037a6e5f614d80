// What interrupted runs of this program leave behind, and how a later run recognises it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

// What an interrupted run of this program left behind and a later run may remove: the entry
// and the process that made it, which is no longer running.
struct DeadLeftover {
  std::string path;
  int64_t pid = 0;
};
// The private directories of CopyToTempDir under the system's temporary directory whose
// process has ended, and that belong to this user.
std::vector<DeadLeftover> FindDeadTempCopies();
// The name prefix of a temporary file that becomes target once it is complete: it starts with
// "." and the target's name, and carries this process's id.
std::string PartialFilePrefix(const std::string& target);
// Whether the name is one of a temporary file (PartialFilePrefix), or of the shape earlier
// versions gave them, without the process id.
bool IsPartialFileName(std::string_view name);
// The temporary files (PartialFilePrefix) directly in the directory whose process has ended,
// and that belong to this user.
std::vector<DeadLeftover> FindDeadPartialFiles(const std::string& directory);
// The name prefix of this process's private copies of the last chunk, which FindDeadTempCopies
// recognises once the process has ended.
std::string TempCopyPrefix();

}  // namespace vantry
