// Permission bits of the files a command creates, compared exactly.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>


namespace vantry::test {

#ifndef _WIN32
// The permission bits of the path (following links), or 0 when it cannot be read.
inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

// Clears the umask of the test process, and so of every command it runs, so that created files
// carry exactly the bits the command asked for. Include this header to take part.
inline const bool kUmaskCleared = (::umask(0), true);

// The path carries exactly these permission bits.
inline void ExpectMode(const std::string& path, unsigned mode) { EXPECT_EQ(FileMode(path), mode) << path; }
#else
// Windows files carry an access list instead of permission bits: a mode without group and other
// bits means an access list, protected from inheritance, that admits the owner alone; any other
// mode the inherited one. A file without the owner's write bit is read-only. (Under Wine, which
// keeps no access lists, the check is that nobody but the owner and the system is admitted.)
void ExpectMode(const std::string& path, unsigned mode);
// Whether the path's access list is protected from inheritance and admits the current user
// alone; what it holds otherwise, in *why.
bool OwnerOnly(const std::string& path, std::string* why = nullptr);
#endif

}  // namespace vantry::test
