// Runs the built vantry-cli as a subprocess and captures what it writes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantry::test {

struct RunOptions {
  std::string stdinText{};                           // written to standard input, then closed
  std::map<std::string, std::string> env{};          // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv{};               // removed from the environment
  std::string cwd{};                                 // working directory; empty keeps the current one
  bool isolateConfig = true;                         // point XDG_CONFIG_HOME at an empty folder
  int timeoutSeconds = 60;
  // Checked every few milliseconds while the run lasts: once true, the run is killed (SIGKILL) as
  // a timeout kills it. For tests of a run killed at a chosen moment.
  std::function<bool()> killWhen{};
  std::optional<std::string> binary{};               // another executable than vantry-cli
};

struct RunResult {
  int exitCode = -1;  // the exit status (0..255), or 128+signal
  std::string out;
  std::string err;
};

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options = {});

// Replaces every "YYYY/MM/DD hh:mm:ss " log prefix with "<date> " so logs compare exactly.
std::string MaskLogDates(const std::string& text);

// The coloured wrapping a leaf's Ui gives: ESC[0;<code>m text ESC[0m.
std::string Colored(const std::string& text, int code = 0);

// A fresh empty directory under the system's temporary directory, removed at process exit.
std::string MakeTempDir(const std::string& prefix = "vantry-test");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace vantry::test
