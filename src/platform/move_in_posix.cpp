#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "base/strings.h"
#include "platform/files.h"
#include "platform/move_in.h"

namespace vantry::platform {

namespace {

// Whether the entry carries the access list attribute; one that cannot be read counts as there.
bool hasAccessList(const std::string& path, const char* attribute) {
#ifdef __linux__
  if (::getxattr(path.c_str(), attribute, nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
#else
  (void)path;
  (void)attribute;
  return false;
#endif
}

}  // namespace

Result<bool> MoveInAsNewFile(const std::string& from, const std::string& to) {
  size_t slash = to.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  struct stat dir, file;
  if (::stat(directory.c_str(), &dir) != 0)
    return Status::Error(Format("stat %s: %s", directory.c_str(), strerror(errno)));
  if (::stat(from.c_str(), &file) != 0) return Status::Error(Format("stat %s: %s", from.c_str(), strerror(errno)));
  // The private file was made with the mode any new file gets from the mask, unless an access
  // list of the place it was made changed it; a default access list of the target is applied to
  // files created there only.
  if (hasAccessList(directory, "system.posix_acl_default") || hasAccessList(from, "system.posix_acl_access"))
    return false;
  const gid_t group = (dir.st_mode & S_ISGID) ? dir.st_gid : ::getegid();
  if (file.st_dev != dir.st_dev) return false;
  if (file.st_gid != group && ::chown(from.c_str(), uid_t(-1), group) != 0) return false;
  return RenameWithinFileSystem(from, to);
}

}  // namespace vantry::platform
