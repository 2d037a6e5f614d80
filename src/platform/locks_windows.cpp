#include <cstdio>
#include <ctime>

#include "platform/held_entries.h"
#include "platform/locks.h"
#include "platform/windows_text.h"

namespace vantry::platform {

namespace {

// An entry as every process of the machine knows it, whatever name reaches it.
struct Key {
  DWORD volume = 0;
  uint64_t file = 0;
  bool operator<(const Key& o) const { return volume != o.volume ? volume < o.volume : file < o.file; }
  bool operator==(const Key& o) const { return volume == o.volume && file == o.file; }
};

// The entry open for its attributes only, sharing everything: it keeps the entry's file ID from
// going to another entry while it is open, and hinders nothing (a removal completes when it closes).
Result<HANDLE> openEntry(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return h;
}

Result<Key> keyOf(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return SystemError("stat", path, GetLastError());
  return Key{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<Key> keyOf(const std::string& path) {
  Result<HANDLE> handle = openEntry(path);
  if (!handle.ok()) return handle.status();
  Result<Key> key = keyOf(*handle, path);
  CloseHandle(*handle);
  return key;
}

// The lock is a semaphore of one, which any thread may give back, in the namespace that every
// session of the machine shares; the holder's details sit in shared memory beside it, in the
// machine's namespace where this process may create one there, else in its session's.
std::wstring objectName(const char* kind, const char* scope, const Key& key) {
  return Widen(Format("%s\\vantry-cli-%s-%08lx-%016llx", scope, kind, static_cast<unsigned long>(key.volume),
                      static_cast<unsigned long long>(key.file)));
}

constexpr DWORD kDetailsSize = 512;

// "pid started host" of this process.
std::string details() {
  return Format("%lu %lld %s", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<long long>(ProcessStartTime()), HostName().c_str());
}

HANDLE publishDetails(const Key& key) {
  for (const char* scope : {"Global", "Local"}) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kDetailsSize,
                                        objectName("holder", scope, key).c_str());
    if (mapping == nullptr) continue;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kDetailsSize)) {
      std::string text = details();
      std::memset(view, 0, kDetailsSize);
      std::memcpy(view, text.data(), std::min<size_t>(text.size(), kDetailsSize - 1));
      UnmapViewOfFile(view);
    }
    return mapping;
  }
  return nullptr;
}

int64_t secondsOf(const FILETIME& t) {
  // 100-nanosecond intervals since 1601.
  uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return int64_t(ticks / 10000000ull) - 11644473600ll;
}

}  // namespace

struct EntryLock::Held {
  HANDLE entry = nullptr;  // open while the lock is held, so that no other entry takes its key
  HANDLE semaphore = nullptr;
  HANDLE details = nullptr;
  Key key{};
  ~Held();
};

namespace {
using Table = HeldEntries<Key, EntryLock::Held>;
}  // namespace

Result<std::optional<EntryLock>> EntryLock::lock(const std::string& path, bool wait) {
  Result<HANDLE> entry = openEntry(path);
  if (!entry.ok()) return entry.status();
  auto closing = [&](Status s) {
    CloseHandle(*entry);
    return s;
  };
  Result<Key> key = keyOf(*entry, path);
  if (!key.ok()) return closing(key.status());
  std::unique_lock<std::mutex> guard = Table::Of().Guard();
  if (auto shared = Table::Of().Find(*key)) {
    CloseHandle(*entry);
    return std::optional<EntryLock>(EntryLock(shared));
  }
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, objectName("lock", "Global", *key).c_str());
  if (semaphore == nullptr) {
    DWORD err = GetLastError();
    // A process of another user holds it, and its object is closed to this one.
    if (err == ERROR_ACCESS_DENIED && !wait) {
      CloseHandle(*entry);
      return std::optional<EntryLock>();
    }
    return closing(SystemError("lock", path, err));
  }
  if (wait) guard.unlock();
  DWORD waited = WaitForSingleObject(semaphore, wait ? INFINITE : 0);
  if (waited != WAIT_OBJECT_0) {
    DWORD err = GetLastError();
    CloseHandle(semaphore);
    CloseHandle(*entry);
    if (waited == WAIT_TIMEOUT) return std::optional<EntryLock>();
    return SystemError("lock", path, err);
  }
  if (wait) guard.lock();
  auto held = std::make_shared<Held>();
  held->entry = *entry;
  held->semaphore = semaphore;
  held->key = *key;
  held->details = publishDetails(*key);
  Table::Of().Add(*key, held);
  return std::optional<EntryLock>(EntryLock(held));
}

EntryLock::Held::~Held() {
  Table::Of().Forget(key);
  if (details) CloseHandle(details);
  ReleaseSemaphore(semaphore, 1, nullptr);
  CloseHandle(semaphore);
  CloseHandle(entry);
}

EntryLock::~EntryLock() = default;

Result<std::optional<EntryLock>> EntryLock::TryLock(const std::string& path) { return lock(path, false); }

Result<EntryLock> EntryLock::Lock(const std::string& path) {
  auto locked = lock(path, true);
  if (!locked.ok()) return locked.status();
  if (!*locked) return Status::Error("lock " + path + ": held by a process of another user");
  return std::move(**locked);
}

bool EntryLock::Effective() const { return held_ != nullptr; }

bool EntryLock::Names(const std::string& path) const {
  Result<Key> key = keyOf(path);
  return held_ && key.ok() && *key == held_->key;
}

LockHolder HolderOf(const std::string& path) {
  LockHolder holder;
  Result<Key> key = keyOf(path);
  if (!key.ok()) return holder;
  for (const char* scope : {"Global", "Local"}) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, objectName("holder", scope, *key).c_str());
    if (mapping == nullptr) continue;
    std::string text;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kDetailsSize)) {
      const char* bytes = static_cast<const char*>(view);
      text.assign(bytes, strnlen(bytes, kDetailsSize));
      UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    unsigned long pid = 0;
    long long started = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lu %lld %n", &pid, &started, &used) < 2 || used == 0) continue;
    holder.pid = int64_t(pid);
    holder.started = started;
    holder.host = text.substr(size_t(used));
    return holder;
  }
  return holder;
}

std::string HostName() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
  return Narrow(name, size);
}

int64_t ProcessStartTime() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return int64_t(std::time(nullptr));
  return secondsOf(created);
}

}  // namespace vantry::platform
