// A program run by a test: its standard streams on pipes, its environment and working directory
// as given, and the ways a test ends it (the interrupt key, a kill). Both systems' process APIs
// sit behind this one class (child_process_posix.cpp, child_process_windows.cpp).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantry::test {

struct ChildOptions {
  std::string binary;
  std::vector<std::string> args;                 // after the program name
  std::map<std::string, std::string> env;        // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;             // removed from the environment
  std::string cwd;                               // empty keeps the current one
  // Written to standard input, which is closed after it; without it standard input stays open
  // until CloseStdin (or is the null device, with nullStdin).
  std::optional<std::string> stdinText;
  bool nullStdin = false;
  bool nullStderr = false;  // standard error to the null device instead of a pipe
  // Standard output on a pseudo-terminal in raw mode (bytes pass unchanged) instead of a pipe,
  // for what the program shows only on a terminal. POSIX only: elsewhere the start fails.
  bool stdoutTerminal = false;
  // The child gets a console of its own, so that Interrupt reaches it alone (Windows).
  bool interruptible = false;
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();  // kills a child still running and waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Whether the program could be started; the reason otherwise.
  bool Started() const { return started_; }
  const std::string& StartError() const { return startError_; }

  // Waits up to timeoutMs for output and appends what arrived. Returns false once standard
  // output and standard error have both been closed.
  bool Pump(std::string& out, std::string& err, int timeoutMs);
  void CloseStdin();
  // The interrupt key (SIGINT; Ctrl-C on the child's console).
  void Interrupt();
  // Ends the child at once (SIGKILL; TerminateProcess).
  void Kill();
  // Waits for the child to end: its exit status (0..255), or 128 + the signal that ended it.
  int Wait();
  // Whether the child has not ended yet.
  bool Running();
  // The child's process id.
  long long Pid() const;
  bool Killed() const { return killed_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool started_ = false;
  bool killed_ = false;
  std::string startError_;
};

}  // namespace vantry::test
