// A log file that successive runs append to.
#pragma once

#include <string>

#include "base/status.h"

namespace vantry::platform {

// Opens the file for appending, creating it when absent (permission bits 0666 before the
// process's file-creation mask). Returns a descriptor for SetLogFd; the error text is
// "open PATH: reason".
Result<int> OpenAppendFile(const std::string& path);
void CloseFd(int fd);

}  // namespace vantry::platform
