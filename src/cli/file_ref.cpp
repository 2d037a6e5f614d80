#include "cli/file_ref.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vantry {

FileReference ResolveFileReference(const std::string& value) {
  FileReference ref;
  if (value.empty() || value[0] != '@') {
    ref.value = value;
    return ref;
  }
  ref.path = value.substr(1);
  struct stat st {};
  if (stat(ref.path.c_str(), &st) != 0 && errno == ENOENT) {
    ref.outcome = FileReference::Outcome::NotFound;
    return ref;
  }
  // A directory opens as a stream that reads nothing, which would pass for an empty value.
  if (S_ISDIR(st.st_mode)) {
    ref.outcome = FileReference::Outcome::ReadError;
    ref.error = std::strerror(EISDIR);
    return ref;
  }
  std::ifstream in(ref.path, std::ios::binary);
  if (!in) {
    ref.outcome = FileReference::Outcome::ReadError;
    ref.error = std::strerror(errno);
    return ref;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    ref.outcome = FileReference::Outcome::ReadError;
    ref.error = "read error";
    return ref;
  }
  ref.value = ss.str();
  return ref;
}

}  // namespace vantry
