// The local directory operations of the local stores and the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry {

// Creates the directory and its missing parents (rwxr-xr-x before the mask); an existing
// directory is no error.
Status CreateDirectoryIfNotExists(const std::string& directory);
// Removes every entry of the directory with everything beneath it and keeps the directory; a
// missing directory is no error.
Status DeleteDirectoryContents(const std::string& directory);
// Removes the directory with everything in it; a missing directory is no error.
Status DeleteDirectory(const std::string& directory);
// The size of a file in bytes.
Result<uint64_t> FileSize(const std::string& path);
// The bytes that removing everything beneath the directory gives back to its file system: what
// its files take, less those that another hard link keeps. A missing directory gives 0.
Result<uint64_t> ReclaimableBytes(const std::string& directory);

// Names of the regular files directly in the directory (no subdirectories, links or special
// entries), in ascending byte order.
Result<std::vector<std::string>> ListRegularFiles(const std::string& directory);

// An entry of a directory, links not followed.
struct DirectoryEntry {
  enum class Kind { File, Directory, Other };  // Other: a link, a device, a pipe, a socket
  std::string name;
  Kind kind = Kind::File;
  uint64_t size = 0;  // of a regular file
};
// Every entry directly in the directory, in ascending byte order of the names.
Result<std::vector<DirectoryEntry>> ListEntries(const std::string& directory);

}  // namespace vantry
