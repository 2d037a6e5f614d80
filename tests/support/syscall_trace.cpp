#include "support/syscall_trace.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

namespace vantry::test {

namespace {

const char* kStrace = "/usr/bin/strace";

// "fsync(5</abs/path>)": the path of the descriptor flushed.
const std::regex kFlush(R"((?:fsync|fdatasync)\(\d+<([^>]*)>)");
// rename("old", "new") = 0, the names relative to the working directory.
const std::regex kRename(R"re(\brename\("([^"]*)", "([^"]*)"\) = 0)re");

}  // namespace

std::string TraceUnavailable() {
#ifdef _WIN32
  return "strace traces Linux processes only";
#endif
  static const std::string why = [] {
    if (!std::filesystem::exists(kStrace)) return std::string("strace is not installed (scripts/deps with test tools)");
    RunOptions options;
    options.binary = kStrace;
    RunResult result = RunCli({"-qq", "-e", "trace=none", "/bin/true"}, options);
    if (result.exitCode != 0) return "strace cannot trace here: " + result.err;
    return std::string();
  }();
  return why;
}

TracedRun RunTraced(const std::vector<std::string>& args, const std::string& syscalls, RunOptions options) {
  const std::string log = MakeTempDir("vantry-trace") + "/calls";
  std::vector<std::string> all = {"-f", "-qq", "-y", "-s", "200", "-e", "trace=" + syscalls, "-o", log,
                                  options.binary.value_or(VANTRY_CLI_PATH)};
  all.insert(all.end(), args.begin(), args.end());
  options.binary = kStrace;
  // The leak checker of the address build cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = options.env.count("ASAN_OPTIONS") ? options.env["ASAN_OPTIONS"] : (asan ? asan : "");
  options.env["ASAN_OPTIONS"] = asanOptions + (asanOptions.empty() ? "" : ":") + "detect_leaks=0";
  TracedRun run;
  std::error_code ec;
  run.cwd = std::filesystem::canonical(options.cwd.empty() ? std::filesystem::current_path() : std::filesystem::path(options.cwd), ec).string();
  run.result = RunCli(all, options);
  std::string text = ReadFile(log);
  // A call that another thread's call interrupts in the log comes as "PID call(args <unfinished
  // ...>" and later "PID <... call resumed>) = result"; it is put together where it ended.
  static const std::string kUnfinished = " <unfinished ...>";
  static const std::regex kResumed(R"(^(\d+) +<\.\.\. \w+ resumed>(.*)$)");
  static const std::regex kResult(R"(\)\s+= )");
  std::map<std::string, std::string> unfinished;  // by process id
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string call = text.substr(at, end - at);
    at = end + 1;
    std::smatch found;
    if (call.ends_with(kUnfinished)) {
      unfinished[call.substr(0, call.find(' '))] = call.substr(0, call.size() - kUnfinished.size());
      continue;
    }
    if (std::regex_match(call, found, kResumed) && unfinished.count(found[1])) {
      // The match points into call, which is replaced here.
      const std::string pid = found[1], rest = found[2];
      call = std::regex_replace(unfinished[pid] + rest, kResult, ") = ");
      unfinished.erase(pid);
    }
    run.calls.push_back(call);
  }
  return run;
}

std::set<std::string> TracedRun::FlushedBefore(const std::string& text) const {
  std::set<std::string> flushed;
  for (const std::string& call : calls) {
    if (call.find("write(1<") != std::string::npos && call.find(text) != std::string::npos) break;
    std::smatch m;
    if (std::regex_search(call, m, kFlush)) flushed.insert(m[1]);
    if (std::regex_search(call, m, kRename)) {
      auto resolved = [&](const std::string& name) {
        return (std::filesystem::path(cwd) / name).lexically_normal().string();
      };
      if (flushed.count(resolved(m[1]))) flushed.insert(resolved(m[2]));
    }
  }
  return flushed;
}

int TracedRun::Opens(const std::string& path) const {
  std::error_code ec;
  std::string resolved = std::filesystem::weakly_canonical(path, ec).string();
  const std::string result = "<" + resolved + ">";
  int count = 0;
  for (const std::string& call : calls) {
    if (call.find("open") == std::string::npos) continue;
    size_t eq = call.rfind(") = ");
    if (eq != std::string::npos && call.size() >= result.size() &&
        call.compare(call.size() - result.size(), result.size(), result) == 0)
      ++count;
  }
  return count;
}

std::vector<std::string> NotFlushedBefore(const TracedRun& run, const std::string& dir, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path top = fs::canonical(dir);
  std::vector<fs::path> wanted = {top.parent_path(), top};
  for (const auto& e : fs::recursive_directory_iterator(top)) wanted.push_back(e.path());
  const std::set<std::string> flushed = run.FlushedBefore(text);
  std::vector<std::string> missing;
  for (const fs::path& p : wanted)
    if (!flushed.count(p.string())) missing.push_back(fs::relative(p, top.parent_path()).string());
  return missing;
}

}  // namespace vantry::test
