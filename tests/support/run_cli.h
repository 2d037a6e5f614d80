// Runs the built vantry-cli as a subprocess and captures what it writes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantry::test {

struct RunOptions {
  std::string stdinText{};                           // written to standard input, then closed
  std::map<std::string, std::string> env{};          // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv{};               // removed from the environment
  std::string cwd{};                                 // working directory; empty keeps the current one
  // Linux: point XDG_CONFIG_HOME at an empty folder. Windows reads the file from the user's
  // roaming folder, which the Windows test script keeps free of it.
  bool isolateConfig = true;
  int timeoutSeconds = 60;
  // Checked every few milliseconds while the run lasts: once true, the run is killed (SIGKILL) as
  // a timeout kills it. For tests of a run killed at a chosen moment.
  std::function<bool()> killWhen{};
  std::optional<std::string> binary{};               // another executable than vantry-cli
  // Standard output on a pseudo-terminal (POSIX only), whose bytes `out` receives unchanged.
  bool stdoutTerminal = false;
};

struct RunResult {
  int exitCode = -1;  // the exit status (0..255), or 128+signal
  std::string out;
  std::string err;
};

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs like RunCli with standard input left open, and presses the interrupt key once standard
// output ends with the prompt.
RunResult RunCliInterruptedAt(const std::vector<std::string>& args, const std::string& prompt,
                              const RunOptions& options = {});

class ChildProcess;

// A run left waiting at a question, holding whatever it holds, until Finish ends its standard
// input (an answer of no) and waits for it to end.
class RunAtQuestion {
 public:
  RunAtQuestion(const std::vector<std::string>& args, const std::string& question, const RunOptions& options = {});
  ~RunAtQuestion();
  RunAtQuestion(const RunAtQuestion&) = delete;
  RunAtQuestion& operator=(const RunAtQuestion&) = delete;
  // Whether the run reached the question; what it wrote so far otherwise.
  bool Reached() const { return reached_; }
  const RunResult& SoFar() const { return result_; }
  long long Pid() const;
  RunResult Finish();

 private:
  std::unique_ptr<ChildProcess> child_;
  RunOptions options_;
  RunResult result_;
  bool reached_ = false;
};

// The configuration file a run reads: on Linux vantry.rc in a fresh folder that the options
// name, on Windows vantry.rc in the user's roaming application-data folder, which is the same for
// every run (tests that write it are run alone) and removed again by the destructor.
class UserConfigFile {
 public:
  explicit UserConfigFile(const std::string& content);
  // Places nothing, or a directory in place of the file.
  enum class Kind { Missing, Directory };
  explicit UserConfigFile(Kind kind);
  ~UserConfigFile();
  UserConfigFile(const UserConfigFile&) = delete;
  UserConfigFile& operator=(const UserConfigFile&) = delete;
  // The path as the program shows it in its messages.
  const std::string& Path() const { return path_; }
  RunOptions Options() const;

 private:
  std::string dir_, path_;
};

// Replaces every "YYYY/MM/DD hh:mm:ss " log prefix with "<date> " so logs compare exactly.
std::string MaskLogDates(const std::string& text);

// The coloured wrapping a leaf's Ui gives: ESC[0;<code>m text ESC[0m.
std::string Colored(const std::string& text, int code = 0);

// A fresh empty directory under the system's temporary directory, removed at process exit.
std::string MakeTempDir(const std::string& prefix = "vantry-test");

// The environment that makes the program take its temporary directories in dir (TMPDIR on Linux,
// TMP and TEMP on Windows).
std::map<std::string, std::string> TempDirEnv(const std::string& dir);

// Sets or removes a variable of this process's environment (which the programs it starts inherit).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Whether the tests run under Wine, which cannot show a few things real Windows does.
bool UnderWine();

// Makes a symbolic link; false where the system lets no ordinary user make one (Windows, Wine).
bool MakeSymlink(const std::string& target, const std::string& link);

// A file that is listed in its directory but cannot be opened, for as long as this object lives:
// a dangling symbolic link on Linux, a file held open without sharing on Windows (where no
// ordinary user makes links).
class Unopenable {
 public:
  explicit Unopenable(const std::string& path);
  ~Unopenable();
  Unopenable(const Unopenable&) = delete;
  Unopenable& operator=(const Unopenable&) = delete;
  // The reason the program gives when it fails to open it ("No such file or directory").
  static std::string Reason();

 private:
  void* handle_ = nullptr;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace vantry::test
