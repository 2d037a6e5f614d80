#include "cli/logger.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/console.h"

namespace vantry {

namespace {
std::mutex logMutex;
int logFd = -1;

std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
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
