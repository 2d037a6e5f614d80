// The files the credential chain reads (tokens, the shared credentials and config files, the CA
// bundle), read whole but never beyond a limit: a path that names a device, a pipe or a log by
// mistake ends in an error naming it, not in a process that grows until it is killed.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace vantry::s3 {

// A token is a few KiB.
inline constexpr size_t kMaxTokenFileBytes = size_t(1) << 20;
// A shared file of a thousand profiles is well under 1 MiB.
inline constexpr size_t kMaxSharedFileBytes = size_t(16) << 20;
// A bundle of every public root is about 200 KiB.
inline constexpr size_t kMaxCaBundleBytes = size_t(16) << 20;

// The file's bytes. `what` names the file in the errors: "cannot read the <what>: <reason>", and
// "the <what> <path> is larger than <N> MiB" as soon as more than maxBytes have been read.
Result<std::string> ReadChainFile(const std::string& path, const std::string& what, size_t maxBytes);

}  // namespace vantry::s3
