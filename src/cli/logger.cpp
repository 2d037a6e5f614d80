#include "cli/logger.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/time.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace vantry {

namespace {
std::mutex logMutex;
int logFd = -1;

// The local date and time; the UTC one where the system cannot tell the local one.
std::string stamp() {
  const int64_t now = UnixNow();
  return FormatLogStamp(platform::LocalFromUnix(now).value_or(UtcFromUnix(now))) + " ";
}
}  // namespace

void LogLine(std::string_view message) {
  std::string line = stamp();
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(logMutex);
  if (logFd >= 0)
    (void)platform::WriteAllFd(logFd, line);
  else
    platform::WriteAll(platform::Stream::Err, line);
}

void LogFatal(std::string_view message) {
  LogLine(message);
  std::exit(1);
}

void SetLogFd(int fd) {
  std::lock_guard<std::mutex> lock(logMutex);
  logFd = fd;
}

}  // namespace vantry
