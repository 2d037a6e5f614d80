// Permission bits of the files a command creates, compared exactly.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vantry::test {

// The permission bits of the path (following links), or 0 when it cannot be read.
inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

// Clears the umask of the test process, and so of every command it runs, so that created files
// carry exactly the bits the command asked for. Include this header to take part.
inline const bool kUmaskCleared = (::umask(0), true);

}  // namespace vantry::test
