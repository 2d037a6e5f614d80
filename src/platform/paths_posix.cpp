#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace vantry::platform {

Status BindShellFolderLookup() { return Status::Ok(); }

Result<std::string> UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) return Status::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && t[0]) return t;
  return "/tmp";
}

char PathSeparator() { return '/'; }

}  // namespace vantry::platform
