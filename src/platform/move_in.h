// Moving a private file into a directory where it must look as if it had been made there.
#pragma once

#include <string>

#include "base/status.h"

namespace vantry::platform {

// Renames the file `from` to `to` (replacing a file there) and gives it what a file created in
// to's directory gets from it, since a rename keeps what the file got where it was made: on Linux
// the directory's group when the directory has the set-group-ID bit; on Windows the permissions
// the directory passes on. False, with the file left where it is, where the two names are on
// different file systems or the file cannot be made alike (a default access list on Linux, which
// only a file created there gets exactly): the caller copies it instead.
Result<bool> MoveInAsNewFile(const std::string& from, const std::string& to);

}  // namespace vantry::platform
