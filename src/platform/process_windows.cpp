#include "platform/process.h"
#include "platform/windows_text.h"

namespace vantry::platform {

int64_t CurrentProcessId() { return int64_t(GetCurrentProcessId()); }

bool ProcessIsRunning(int64_t pid) {
  if (pid <= 0 || pid > int64_t(0xffffffffu)) return true;
  HANDLE handle2 = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
  if (handle2 == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  // The handle of a process that has ended is signalled (it stays open while others hold it).
  bool running = WaitForSingleObject(handle2, 0) == WAIT_TIMEOUT;
  CloseHandle(handle2);
  return running;
}

// Each user has a temporary folder of their own, and the permissions of a store's folder decide
// who may remove what is in it.
bool OwnedByCurrentUser(const std::string&) { return true; }

}  // namespace vantry::platform
