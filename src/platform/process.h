// The processes of this system, as far as a program needs to know whether a run of it that left
// something behind has ended.
#pragma once

#include <cstdint>
#include <string>

namespace vantry::platform {

// This process's id.
int64_t CurrentProcessId();

// Whether a process with the id is running (or may be: an id that cannot be asked about counts
// as running).
bool ProcessIsRunning(int64_t pid);

// Whether the entry (not followed if a link) belongs to the user this process runs as.
bool OwnedByCurrentUser(const std::string& path);

}  // namespace vantry::platform
