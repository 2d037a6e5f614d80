// The standard logger: each line prefixed with the local date and time, one write per line.
#pragma once

#include <string_view>

namespace vantry {

// Writes "YYYY/MM/DD hh:mm:ss " and the message, adding a line feed when it has none.
void LogLine(std::string_view message);
// The same, then ends the process with exit code 1.
[[noreturn]] void LogFatal(std::string_view message);
// Sends log lines to an open file descriptor instead of standard error; -1 restores standard error.
void SetLogFd(int fd);

}  // namespace vantry
