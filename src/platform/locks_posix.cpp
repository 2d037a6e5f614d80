#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "base/strings.h"
#include "platform/held_entries.h"
#include "platform/locks.h"
#include "platform/posix_error.h"

namespace vantry::platform {

namespace {

using Key = std::pair<dev_t, ino_t>;

// The file systems that refuse flock (some network file systems refuse it on directories) say so
// with these; anything else is a failure.
bool locksRefused(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EBADF || err == EINVAL; }

std::optional<Key> keyOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Key{st.st_dev, st.st_ino};
}

}  // namespace

struct EntryLock::Held {
  int fd = -1;
  Key key{};
  bool effective = true;
  ~Held();
};

namespace {
using Table = HeldEntries<Key, EntryLock::Held>;
}  // namespace

Result<std::optional<EntryLock>> EntryLock::lock(const std::string& path, bool wait) {
  // Non-blocking so that a pipe named like an entry does not hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return SystemError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return SystemError("stat", path, err);
  }
  auto held = std::make_shared<Held>();
  held->fd = fd;
  held->key = Key{st.st_dev, st.st_ino};
  std::unique_lock<std::mutex> guard = Table::Of().Guard();
  if (auto shared = Table::Of().Find(held->key)) return std::optional<EntryLock>(EntryLock(shared));
  if (wait) guard.unlock();
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) return std::optional<EntryLock>();
    if (locksRefused(err)) {
      held->effective = false;
      return std::optional<EntryLock>(EntryLock(held));
    }
    return SystemError("flock", path, err);
  }
  if (wait) guard.lock();
  Table::Of().Add(held->key, held);
  return std::optional<EntryLock>(EntryLock(held));
}

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The start of a process of this system's process list, from its start in clock ticks after
// boot and the boot time.
int64_t startOf(int64_t pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  // The fields after the name begin with the third (state); the start is the 22nd.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return 0;
  int64_t bootTime = 0;
  std::istringstream system(readAll("/proc/stat"));
  for (std::string line; std::getline(system, line);)
    if (StartsWith(line, "btime ")) bootTime = std::atoll(line.c_str() + 6);
  if (bootTime == 0) return 0;
  return bootTime + std::atoll(field.c_str()) / ticks;
}

}  // namespace

EntryLock::Held::~Held() {
  if (fd < 0) return;
  if (effective) Table::Of().Forget(key);
  ::close(fd);
}

EntryLock::~EntryLock() = default;

Result<std::optional<EntryLock>> EntryLock::TryLock(const std::string& path) { return lock(path, false); }

Result<EntryLock> EntryLock::Lock(const std::string& path) {
  auto locked = lock(path, true);
  if (!locked.ok()) return locked.status();
  if (!*locked) return Status::Error("flock " + path + ": " + strerror(EWOULDBLOCK));
  return std::move(**locked);
}

bool EntryLock::Effective() const { return held_ && held_->effective; }

bool EntryLock::Names(const std::string& path) const {
  auto key = keyOf(path);
  return held_ && key && *key == held_->key;
}

LockHolder HolderOf(const std::string& path) {
  LockHolder holder;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return holder;
  // Lines such as "3: FLOCK  ADVISORY  WRITE 4242 08:01:131090 0 EOF"; waiting requests have "->"
  // after the number. The device is the file system's, which some file systems (btrfs) show
  // differently in stat, so a holder of the same inode on another device counts when it is the
  // only one.
  std::set<int64_t> exact, sameInode;
  std::istringstream locks(readAll("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> where)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 || inode != st.st_ino) continue;
    int64_t id = std::atoll(pid.c_str());
    // 0 or -1: a holder in a process namespace this one cannot see, or on another machine.
    if (id <= 0) continue;
    (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) ? exact : sameInode).insert(id);
  }
  const std::set<int64_t>& found = !exact.empty() ? exact : sameInode;
  if (found.size() != 1) return holder;
  holder.pid = *found.begin();
  holder.host = HostName();
  holder.started = startOf(holder.pid);
  return holder;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

int64_t ProcessStartTime() {
  static const int64_t started = [] {
    int64_t fromList = startOf(int64_t(::getpid()));
    return fromList != 0 ? fromList : int64_t(std::time(nullptr));
  }();
  return started;
}

}  // namespace vantry::platform
