// What every user of the machine can read about running processes: their command lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantry::test {

// The command lines (arguments joined by spaces) in /proc of the processes whose command line
// holds the marker.
inline std::vector<std::string> CommandLinesHolding(const std::string& marker) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string line = ss.str();
    for (char& c : line)
      if (c == '\0') c = ' ';
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace vantry::test
