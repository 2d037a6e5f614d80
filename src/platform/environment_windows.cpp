#include "platform/environment.h"
#include "platform/windows_text.h"

namespace vantry::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wide = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(NO_ERROR);
    DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), DWORD(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: n is the size it takes, the terminating NUL included.
    if (n >= value.size()) {
      value.resize(n);
      continue;
    }
    return Narrow(value.data(), n);
  }
}

}  // namespace vantry::platform
