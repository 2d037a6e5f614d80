// Advisory locks on files and directories between runs of this program: a run holds one for as
// long as it uses the entry, and the lock ends with the run however the run ends, so that another
// run can tell an entry in use from one left behind. Nothing is written into the entry or beside
// it. On Linux the lock is flock on the entry itself; on Windows a named kernel object keyed by
// the volume serial number and file ID, which every process of the machine sees.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"

namespace vantry::platform {

class EntryLock {
 public:
  // Locks the file or directory at path without waiting; nothing while another process holds
  // the lock. The processes of one machine meet on the entry itself, whichever name, link or
  // mount reaches it. Within this process a held entry is locked again at once (the lock is
  // shared by its holders and ends with the last). Where the file system offers no locks, the
  // lock holds nothing (Effective() is false).
  static Result<std::optional<EntryLock>> TryLock(const std::string& path);
  // The same, waiting while another process holds the lock.
  static Result<EntryLock> Lock(const std::string& path);

  EntryLock(EntryLock&&) noexcept = default;
  EntryLock& operator=(EntryLock&&) noexcept = default;
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;
  ~EntryLock();

  bool Effective() const;
  // Whether path names the entry this lock is on: it may have been removed, or replaced by
  // another, since it was opened.
  bool Names(const std::string& path) const;

  struct Held;

 private:
  explicit EntryLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  static Result<std::optional<EntryLock>> lock(const std::string& path, bool wait);
  std::shared_ptr<Held> held_;
};

// Who holds the lock on an entry, as far as this system shows it.
struct LockHolder {
  int64_t pid = 0;      // 0 when the holder cannot be seen from here
  std::string host;     // empty when unknown
  int64_t started = 0;  // the holder process's start, in seconds since 1970 (UTC); 0 when unknown
};
LockHolder HolderOf(const std::string& path);

// This machine's host name; "localhost" when it has none.
std::string HostName();

// When this process started, in seconds since 1970 (UTC).
int64_t ProcessStartTime();

}  // namespace vantry::platform
