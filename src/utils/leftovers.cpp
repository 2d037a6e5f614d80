#include "utils/leftovers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/strings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "utils/directories.h"
#include "utils/paths.h"

namespace vantry {

namespace fs = std::filesystem;

namespace {

const char kTempCopyName[] = "lastchunk";
const char kPartialName[] = ".partial-";

bool madeOf(std::string_view text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// The process id in text that is a decimal number and nothing else; 0 when it is not.
int64_t processIdIn(std::string_view digits) {
  if (digits.size() > 18 || !madeOf(digits, "0123456789")) return 0;
  return std::stoll(std::string(digits));
}

// An entry that a run of this program made, as its name tells, and that is proven dead: not
// this process, no process of that id running, and the entry this user's.
bool deadAndOurs(const std::string& entry, int64_t pid) {
  return pid > 0 && pid != platform::CurrentProcessId() && !platform::ProcessIsRunning(pid) &&
         platform::OwnedByCurrentUser(entry);
}

}  // namespace

std::vector<DeadLeftover> FindDeadTempCopies() {
  std::vector<DeadLeftover> found;
  // Named the way CreateTempDirectory names what it makes.
  std::string parent = platform::TempDir();
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == platform::PathSeparator())) parent.pop_back();
  std::error_code ec;
  for (fs::directory_iterator it(platform::PathFromUtf8(parent), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::Utf8FromPath(it->path().filename());
    if (!StartsWith(name, kTempCopyName)) continue;
    // lastchunk<pid>-<number>
    std::string_view rest = std::string_view(name).substr(sizeof(kTempCopyName) - 1);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !madeOf(rest.substr(dash + 1), "0123456789")) continue;
    int64_t pid = processIdIn(rest.substr(0, dash));
    std::error_code sec;
    if (!fs::is_directory(it->symlink_status(sec)) || sec) continue;
    const std::string entry = parent + "/" + name;
    if (deadAndOurs(entry, pid)) found.push_back({entry, pid});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return found;
}

std::string PartialFilePrefix(const std::string& target) {
  return "." + path::base(target) + kPartialName + std::to_string(platform::CurrentProcessId()) + "-";
}

namespace {

// The process id that a temporary file's name carries: ".<name>.partial-<pid>-<random>" gives
// pid; 0 for a name of that shape without one (as earlier versions wrote them, ".<name>.partial-
// <random>"); -1 for any other name.
int64_t partialFileProcess(std::string_view name) {
  size_t at = name.rfind(kPartialName);
  if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2) return -1;
  std::string_view rest = name.substr(at + sizeof(kPartialName) - 1);
  const char* random = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return madeOf(rest, random) ? 0 : -1;
  if (!madeOf(rest.substr(dash + 1), random)) return -1;
  int64_t pid = processIdIn(rest.substr(0, dash));
  return pid > 0 ? pid : -1;
}

}  // namespace

bool IsPartialFileName(std::string_view name) { return partialFileProcess(name) >= 0; }

std::vector<DeadLeftover> FindDeadPartialFiles(const std::string& directory) {
  std::vector<DeadLeftover> found;
  auto names = ListRegularFiles(directory);
  if (!names.ok()) return found;
  for (const auto& name : *names) {
    const std::string entry = path::join(directory, name);
    int64_t pid = partialFileProcess(name);
    if (deadAndOurs(entry, pid)) found.push_back({entry, pid});
  }
  return found;
}

std::string TempCopyPrefix() { return kTempCopyName + std::to_string(platform::CurrentProcessId()) + "-"; }

}  // namespace vantry
