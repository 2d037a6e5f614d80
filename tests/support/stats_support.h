// Shared by the db_stats and scan_broken_linktos tests: a database under a temporary working
// directory, runs of the built binary there, and the report files found by their name pattern.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/db_writer.h"
#include "support/run_cli.h"

namespace vantry::test {

inline std::string Out(const std::string& text) { return Colored(text, 34) + "\n"; }
inline std::string Err(const std::string& text) { return Colored(text, 0) + "\n"; }

// A prepare record of the given stream and type whose data is `data`.
inline std::string Event(const std::string& stream, int64_t previous, const std::string& type = "type",
                         const std::string& data = "", const std::string& metadata = "", uint8_t version = 1) {
  Prepare p;
  p.version = version;
  p.previousEventNumber = previous;
  p.stream = stream;
  p.eventType = type;
  p.data = data;
  p.metadata = metadata;
  return PrepareRecord(p);
}

struct Workdir {
  std::string root = MakeTempDir("dbstats");
  DbWriter db{root + "/db"};

  RunResult Run(const std::vector<std::string>& args, const RunOptions& base = {}) const {
    RunOptions o = base;
    o.cwd = root;
    return RunCli(args, o);
  }

  // The run after a shell's commands (in the working directory), which may set limits or move
  // elsewhere: /bin/sh runs them, then the program. Linux only.
  RunResult RunAfter(const std::string& commands, const std::vector<std::string>& args) const {
    RunOptions o;
    o.binary = "/bin/sh";
    std::vector<std::string> shell{"-c", commands + " && exec \"$0\" \"$@\"", VANTRY_CLI_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    return Run(shell, o);
  }

  // The files of the working directory whose names match the pattern, by name.
  std::map<std::string, std::string> Files(const std::string& pattern) const {
    std::map<std::string, std::string> found;
    std::regex re(pattern);
    for (const auto& e : std::filesystem::directory_iterator(root)) {
      std::string name = e.path().filename().string();
      if (std::regex_match(name, re)) found[name] = ReadFile(e.path().string());
    }
    return found;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(root + "/" + name); }
};

// Shell commands for RunAfter that limit the size of every file the program writes (blocks of 512
// bytes), a write beyond it failing rather than ending the program.
inline std::string FileSizeLimit(int blocks) { return "ulimit -f " + std::to_string(blocks) + " && trap '' XFSZ"; }

// The time stamp in report file names.
inline const char* kStamp = R"(\d{4}-\d{2}-\d{2}-\d{2}_\d{2}_\d{2})";

// CSV text: the header and the rows, CR LF after each line.
inline std::string Csv(const std::string& header, const std::vector<std::pair<std::string, int64_t>>& rows) {
  std::string out = header + "\r\n";
  for (const auto& [k, v] : rows) out += k + "," + std::to_string(v) + "\r\n";
  return out;
}

}  // namespace vantry::test
