#include "utils/leftovers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/strings.h"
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
const char kRandom[] = "abcdefghijklmnopqrstuvwxyz0123456789";

bool madeOf(std::string_view text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// The process id in text that is a decimal number and nothing else; 0 when it is not.
int64_t processIdIn(std::string_view digits) {
  if (digits.size() > 18 || !madeOf(digits, "0123456789")) return 0;
  return std::stoll(std::string(digits));
}

// This host as entry names carry it: the characters that every file system takes.
const std::string& hostInNames() {
  static const std::string host = [] {
    std::string name = platform::HostName();
    for (char& c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) c = '_';
    return name;
  }();
  return host;
}

// "<host>-<pid>-" of this process.
std::string runInNames() {
  return hostInNames() + "-" + std::to_string(platform::CurrentProcessId()) + "-";
}

// The maker of an entry, as its name tells: "<host>-<pid>-<tail>" gives host and pid, the shape
// of earlier versions "<pid>-<tail>" the pid alone; tail must consist of `tail` characters.
struct Maker {
  bool ours = false;  // a name of this program's
  std::string host;   // empty for an earlier version's name
  int64_t pid = 0;    // 0 when the name carries none
};
Maker makerIn(std::string_view rest, const char* tail) {
  Maker maker;
  size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) {
    // The oldest shape of partial files: the random part alone.
    maker.ours = madeOf(rest, tail) && tail == kRandom;
    return maker;
  }
  if (!madeOf(rest.substr(dash + 1), tail)) return maker;
  std::string_view head = rest.substr(0, dash);
  size_t hostEnd = head.rfind('-');
  maker.pid = processIdIn(hostEnd == std::string_view::npos ? head : head.substr(hostEnd + 1));
  if (hostEnd != std::string_view::npos) maker.host = std::string(head.substr(0, hostEnd));
  maker.ours = maker.pid > 0 && (hostEnd == std::string_view::npos || !maker.host.empty());
  return maker;
}

// Whether the entry, made by `maker`, is proven left over: of this host and another process of
// it, its lock free (and then taken, in `lock`), and this user's. Entries of earlier versions
// carry no lock of their own; they count as left over when no process of their id runs here.
bool leftOver(const std::string& entry, const Maker& maker, std::optional<platform::EntryLock>& lock) {
  if (!maker.ours || maker.pid <= 0) return false;
  if (!maker.host.empty() && maker.host != hostInNames()) return false;
  if (maker.host == hostInNames() && maker.pid == platform::CurrentProcessId()) return false;
  auto locked = platform::EntryLock::TryLock(entry);
  if (!locked.ok() || !*locked) return false;
  if (!(*locked)->Effective()) {
    if (!maker.host.empty()) return false;
  } else if (!(*locked)->Names(entry)) {
    return false;
  } else {
    lock = std::move(*locked);
  }
  if (maker.host.empty() && (maker.pid == platform::CurrentProcessId() || platform::ProcessIsRunning(maker.pid)))
    return false;
  return platform::OwnedByCurrentUser(entry);
}

// Makes an entry with make() and locks it. Until it is locked another run may take the new entry
// for a leftover and remove it; then the lock finds it gone (or another in its place) and a new
// one is made.
template <typename Made, typename Make, typename PathOf>
Result<std::pair<Made, platform::EntryLock>> makeLocked(Make make, PathOf pathOf) {
  for (int attempt = 0;; ++attempt) {
    Result<Made> made = make();
    if (!made.ok()) return made.status();
    const std::string path = pathOf(*made);
    auto lock = platform::EntryLock::Lock(path);
    if (lock.ok() && lock->Names(path)) return std::make_pair(std::move(*made), std::move(*lock));
    auto there = platform::StatEntry(path, false);
    const bool gone = there.ok() && there->kind == platform::EntryKind::Missing;
    if ((lock.ok() || gone) && attempt < 10) continue;
    return lock.ok() ? Status::Error("lock " + path + ": it was removed by another run") : lock.status();
  }
}

}  // namespace

Result<PrivateDirectory> CreatePrivateDirectory() {
  auto made = makeLocked<std::string>(
      [] { return platform::CreateTempDirectory(platform::TempDir(), kTempCopyName + ("-" + runInNames())); },
      [](const std::string& path) { return path; });
  if (!made.ok()) return made.status();
  return PrivateDirectory{std::move(made->first), std::move(made->second)};
}

std::vector<DeadLeftover> FindDeadTempCopies() {
  std::vector<DeadLeftover> found;
  // Named the way CreateTempDirectory names what it makes.
  std::string parent = platform::TempDir();
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == platform::PathSeparator())) parent.pop_back();
  auto entries = platform::ListDirectory(parent);
  if (!entries.ok()) return found;
  for (const auto& e : *entries) {
    const std::string& name = e.name;
    if (!StartsWith(name, kTempCopyName)) continue;
    // lastchunk-<host>-<pid>-<number>, or lastchunk<pid>-<number> from earlier versions.
    std::string_view rest = std::string_view(name).substr(sizeof(kTempCopyName) - 1);
    const bool named = !rest.empty() && rest[0] == '-';
    Maker maker = makerIn(named ? rest.substr(1) : rest, "0123456789");
    if (named != !maker.host.empty()) continue;
    if (e.kind != platform::EntryKind::Directory) continue;
    const std::string entry = parent + "/" + name;
    std::optional<platform::EntryLock> lock;
    if (leftOver(entry, maker, lock)) found.push_back({entry, maker.pid, std::move(lock)});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return found;
}

Result<PartialFile> CreatePartialFile(const std::string& target) {
  const std::string prefix = "." + path::base(target) + kPartialName + runInNames();
  auto made = makeLocked<platform::File>([&] { return platform::File::CreateUnique(path::dir(target), prefix); },
                                         [](const platform::File& file) { return file.Path(); });
  if (!made.ok()) return made.status();
  return PartialFile{std::move(made->first), std::move(made->second)};
}

namespace {

// The maker a temporary file's name tells: ".<name>.partial-<host>-<pid>-<random>", or the shapes
// of earlier versions ".<name>.partial-<pid>-<random>" and ".<name>.partial-<random>".
Maker partialFileMaker(std::string_view name) {
  size_t at = name.rfind(kPartialName);
  if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2) return {};
  return makerIn(name.substr(at + sizeof(kPartialName) - 1), kRandom);
}

}  // namespace

bool IsPartialFileName(std::string_view name) { return partialFileMaker(name).ours; }

std::vector<DeadLeftover> FindDeadPartialFiles(const std::string& directory) {
  std::vector<DeadLeftover> found;
  auto names = ListRegularFiles(directory);
  if (!names.ok()) return found;
  for (const auto& name : *names) {
    const std::string entry = path::join(directory, name);
    std::optional<platform::EntryLock> lock;
    const Maker maker = partialFileMaker(name);
    if (leftOver(entry, maker, lock)) found.push_back({entry, maker.pid, std::move(lock)});
  }
  return found;
}

}  // namespace vantry
