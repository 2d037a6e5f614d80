// Files and directories created with their permission bits from the first instant: a key file
// must never be readable by others, not even between creating it and restricting it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vantry::platform {

// Success, or the system's error: its code and a text "op path: reason" (for example
// "mkdir ./ca: file exists").
struct [[nodiscard]] FileStatus {
  std::error_code code;
  std::string message;

  bool ok() const { return !code; }
  bool AlreadyExists() const { return code == std::errc::file_exists; }
};

enum class CreateMode {
  // Fails with "file exists" when anything is at the path, a dangling symbolic link included,
  // so two writers can never both succeed and nothing is ever overwritten.
  Exclusive,
  // Creates the file or empties an existing one, which keeps its permission bits.
  Truncate,
};

// Creates one directory level; the permission bits are narrowed by the umask.
FileStatus MakeDirectory(const std::string& path, unsigned mode);
// Creates the directory and every missing parent; an existing directory is not an error.
FileStatus MakeDirectories(const std::string& path, unsigned mode);
// Creates the file with the permission bits (narrowed by the umask), writes the whole content and
// flushes it to the disk. A file created exclusively is removed again when the write fails, so no
// partial key is ever left behind.
FileStatus WriteFileWithMode(const std::string& path, std::string_view content, unsigned mode,
                             CreateMode how);

// Reads the whole file into `content`.
FileStatus ReadFileContents(const std::string& path, std::string* content);

}  // namespace vantry::platform
