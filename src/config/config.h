// The shared settings every command reads, and the per-user configuration file they come from.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry {

struct Config {
  std::string ServerUrl;
  std::string Username = "admin";
  std::string Password;
  std::string Output = "text";
  bool Verbose = false;
  bool InsecureSkipVerify = false;
  bool ServerUrlSet = false;
};

// The path of "vantry.rc" in the per-user configuration folder.
Result<std::string> configFile();

// Loads the file; a missing file (or an empty path) gives the built-in defaults.
Result<Config> LoadConfig(const std::string& path);

// Reads the file's text (HCL, or JSON when it starts with "{") over the built-in defaults; path
// only goes into the messages.
Result<Config> ParseConfig(std::string_view text, const std::string& path);

}  // namespace vantry
