// Whole-file copies: the flushed copy of the local stores and the private copy of the last chunk.
#pragma once

#include <string>

#include "base/status.h"
#include "platform/locks.h"

namespace vantry {

// Copies the source to the target, created with rw-rw-rw- (before the mask) or truncated, and
// flushes the target to stable storage.
Status CopyFile(const std::string& source, const std::string& target);

// A private copy: its path, and the lock on its directory that tells other runs it is in use,
// to be held until the directory is removed.
struct PrivateCopy {
  std::string path;
  platform::EntryLock lock;
};

// Copies the first S bytes of the file (S its size when the copy begins) with direct access into
// a new private directory under the system's temporary directory (CreatePrivateDirectory),
// keeping the file name. The caller removes the directory.
Result<PrivateCopy> CopyToTempDir(const std::string& path);

}  // namespace vantry
