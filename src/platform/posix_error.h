// How the posix halves of the platform layer tell a failed system call (windows_text.h is the
// windows halves' counterpart).
#pragma once

#include <errno.h>
#include <string.h>

#include <string>

#include "base/status.h"
#include "base/strings.h"

namespace vantry::platform {

// "op path: reason".
inline Status SystemError(const char* op, const std::string& path, int err) {
  return Status::Error(Format("%s %s: %s", op, path.c_str(), strerror(err)));
}

// The same, of kind NotFound when nothing exists under the path (with notADirectory also when a
// directory on the way is a file).
inline Status PathError(const char* op, const std::string& path, int err, bool notADirectory = false) {
  Status failed = SystemError(op, path, err);
  if (err == ENOENT || (notADirectory && err == ENOTDIR)) return Status::Error(failed.message(), StatusKind::NotFound);
  return failed;
}

}  // namespace vantry::platform
