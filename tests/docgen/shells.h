// What the manual page and completion tests share: the files the build wrote and the programs
// that read them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/strings.h"
#include "support/run_cli.h"

namespace vantry::test {

inline std::string DocsFile(const std::string& name) { return std::string(VANTRY_DOCS_DIR) + "/" + name; }

// The absolute path of a program on PATH, or empty when it is not installed.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path ? path : "/usr/bin:/bin", ":")) {
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return "";
}

}  // namespace vantry::test
