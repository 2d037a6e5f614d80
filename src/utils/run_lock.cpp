/*
 * Takes the locks a run needs on its local directories, and keeps locks that run out alive in the
 * background. LockLocalDirectories gathers its locks in one LocalLock, so an early return drops
 * those already taken, and InUse words a refusal through DescribeHolder. Renewal has a thread that
 * alternates between waiting and calling renew_; mutex_ guards lost_, which Lost reads from other
 * threads.
 */
#include "utils/run_lock.h"

#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "base/time.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/utf8_path.h"

namespace vantry {

std::string DescribeHolder(const RunHolder& holder) {
  if (holder.pid <= 0) return "a process that cannot be seen from here: in another container or on another host";
  std::string text = Format("process %lld", static_cast<long long>(holder.pid));
  if (!holder.host.empty()) text += " on host " + holder.host;
  if (holder.started > 0) text += ", started " + FormatIso8601(holder.started);
  return text;
}

Status InUse(const std::string& what, const RunHolder& holder, const std::string& more) {
  return Status::Error(what + " is in use by another run (" + DescribeHolder(holder) + ")" + more);
}

namespace {

class LocalLock : public RunLock {
 public:
  std::vector<platform::EntryLock> locks;
};

}  // namespace

Result<std::unique_ptr<RunLock>> LockLocalDirectories(const std::vector<LocalDirectory>& directories,
                                                      bool writing) {
  auto held = std::make_unique<LocalLock>();
  auto take = [&](const LocalDirectory& directory) -> Status {
    auto lock = platform::EntryLock::TryLock(directory.path);
    if (!lock.ok()) return Status::Error(directory.label + " cannot be locked. details: " + lock.message());
    // An empty result, unlike an error, means that another holder has the lock.
    if (!*lock) {
      platform::LockHolder holder = platform::HolderOf(directory.path);
      return InUse(directory.label, RunHolder{holder.pid, holder.host, holder.started});
    }
    held->locks.push_back(std::move(**lock));
    return Status::Ok();
  };
  // A directory inside another of the side is the other's lock's: the run empties and makes it
  // again with the other, and a lock of its own would outlive it.
  std::vector<std::string> resolved;
  for (const LocalDirectory& directory : directories) {
    auto path = platform::ResolvePath(directory.path);
    // A path that does not resolve is kept as an empty text, which neither covers another
    // directory nor is covered, so it is handled on its own.
    resolved.push_back(path.ok() ? *path : std::string());
  }
  auto covered = [&](size_t index) {
    for (size_t j = 0; j < directories.size(); ++j) {
      if (j == index || resolved[index].empty() || resolved[j].empty() ||
          !platform::PathWithin(resolved[index], resolved[j]))
        continue;
      // Two directories within each other are the same one given twice, and then the lower index
      // keeps the lock. For /bk, /bk/sub and /bk again, only the first is locked.
      if (!platform::PathWithin(resolved[j], resolved[index]) || j < index) return true;
    }
    return false;
  };
  // The directories there are come first, so that a refused run has made none.
  std::vector<const LocalDirectory*> missing;
  for (size_t i = 0; i < directories.size(); ++i) {
    const LocalDirectory& d = directories[i];
    if (covered(i)) continue;
    auto there = platform::StatEntry(d.path);
    if (!there.ok() || there->kind == platform::EntryKind::Missing) {
      missing.push_back(&d);
      continue;
    }
    if (Status status = take(d); !status.ok()) return status;
  }
  for (const LocalDirectory* d : missing) {
    // One that cannot be made stops the run where the run makes it, with its own message.
    if (!writing || !platform::CreateDirectories(d->path).ok()) continue;
    if (Status status = take(*d); !status.ok()) return status;
  }
  return std::unique_ptr<RunLock>(std::move(held));
}

Renewal::Renewal(std::chrono::milliseconds interval, std::chrono::milliseconds lasts, std::function<Outcome()> renew)
    : interval_(interval), lasts_(lasts), renew_(std::move(renew)), thread_([this](std::stop_token stop) { run(stop); }) {}

Renewal::~Renewal() {
  // The stop request ends a wait at once, but a renew_ call already running is waited for.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

Status Renewal::Lost() {
  std::lock_guard<std::mutex> guard(mutex_);
  return lost_;
}

void Renewal::run(std::stop_token stop) {
  // Used by this thread alone; until a first renewal works, the period counts from the thread's
  // start.
  auto renewed = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    // Woken early only when the lock ends.
    (void)wake_.wait_for(guard, stop, interval_, [] { return false; });
    if (stop.stop_requested()) return;
    // renew_ may be slow, and Lost must not block behind it.
    guard.unlock();
    Outcome outcome = renew_();
    guard.lock();
    const auto now = std::chrono::steady_clock::now();
    if (outcome.status.ok()) {
      renewed = now;
      continue;
    }
    // With an interval of 10 s and lasts of 30 s, failures 10 s and 20 s after the last success
    // are retried, and one at 30 s ends the thread.
    if (outcome.final || now - renewed >= lasts_) {
      lost_ = outcome.status;
      return;
    }
  }
}

}  // namespace vantry
