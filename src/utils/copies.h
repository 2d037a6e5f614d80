// Whole-file copies: the flushed copy of the local stores and the private copy of the last chunk.
#pragma once

#include <string>

#include "cli/status.h"

namespace vantry {

// Copies the source to the target, created with rw-rw-rw- (before the mask) or truncated, and
// flushes the target to stable storage.
Status CopyFile(const std::string& source, const std::string& target);

// Copies the first S bytes of the file (S its size when the copy begins) with direct access into
// a new private directory "lastchunk<pid>-<number>" under the system's temporary directory
// (the process id tells a later run whether it is still in use), keeping the file name; returns
// the copy's path. The caller removes the directory.
Result<std::string> CopyToTempDir(const std::string& path);

}  // namespace vantry
