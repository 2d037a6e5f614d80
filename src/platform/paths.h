// Where the per-user configuration lives and where temporary files go.
#pragma once

#include <string>

#include "base/status.h"

namespace vantry::platform {

// Makes the lookup of the configuration folder available before anything else runs: on Windows
// binds SHGetFolderPathW from Shell32.dll, elsewhere nothing. An error stops the program.
Status BindShellFolderLookup();

// The folder that holds the per-user configuration file: on Windows the roaming application-data
// folder, elsewhere $XDG_CONFIG_HOME when it is set and absolute, else $HOME/.config.
Result<std::string> UserConfigDir();

// The system's temporary directory: $TMPDIR when set, else the platform's default (on Windows
// the folder GetTempPathW reports, from TMP or TEMP, without its trailing separator).
std::string TempDir();

// The platform's path separator.
char PathSeparator();

}  // namespace vantry::platform
