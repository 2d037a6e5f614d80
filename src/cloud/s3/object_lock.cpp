/*
 * Claims each prefix by writing a record into an object there, and tells its own record from
 * another run's by the run id alone. LockPrefixes drives it: every distinct prefix gets a
 * PrefixLock whose Write either settles the matter or asks for a Confirm, and one pause serves all
 * that ask. The locks kept go into one RenewedLocks, and renewal starts once the last is
 * confirmed. Leaving early destroys the locks taken so far, and their destructors remove the
 * objects they wrote.
 */
#include "cloud/s3/object_lock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "base/uuid.h"
#include "cloud/service_time.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "utils/paths.h"

namespace vantry::s3 {

bool IsLockObjectKey(std::string_view key) { return path::base(key) == kLockObjectName; }

std::string EncodeLockRecord(const LockRecord& record) {
  nlohmann::json document = {{"run", record.run},
                             {"host", record.host},
                             {"pid", record.pid},
                             {"started", FormatIso8601(record.started)},
                             {"expires", FormatIso8601(record.expires)}};
  return document.dump() + "\n";
}

// Gives nothing for malformed or incomplete text. Write then judges the object by its modification
// time, while Confirm, Renew and release take it as not this run's.
std::optional<LockRecord> DecodeLockRecord(std::string_view text) {
  // With false as the third argument a syntax error gives a discarded value instead of an
  // exception.
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  auto string = [&](const char* name) -> std::optional<std::string> {
    auto it = document.find(name);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto run = string("run"), host = string("host"), started = string("started"), expires = string("expires");
  auto pid = document.find("pid");
  // An empty run is refused because ownership is decided by comparing it; an empty host passes.
  // The pid must be a JSON integer: 42 passes, 42.0 and "42" do not.
  if (!run || run->empty() || !host || !started || !expires || pid == document.end() || !pid->is_number_integer())
    return std::nullopt;
  std::optional<int64_t> start = vantry::ParseIso8601(*started), end = vantry::ParseIso8601(*expires);
  if (!start || !end) return std::nullopt;
  return LockRecord{*run, *host, pid->get<int64_t>(), *start, *end};
}

namespace {

// Now by the service's clock, as the answer's Date tells it; by this machine's without one.
int64_t serviceNow(const std::string& date) {
  std::optional<int64_t> t = ParseHttpDate(date);
  return t ? *t : UnixNow();
}

// The lock object under one prefix.
class PrefixLock {
 public:
  PrefixLock(Client& client, std::string bucket, LockedPrefix prefix, LockRecord self, LockTiming timing,
             StoreLog& log)
      : client_(client),
        bucket_(std::move(bucket)),
        key_(path::clean(prefix.prefix) + "/" + kLockObjectName),
        label_(std::move(prefix.label)),
        self_(std::move(self)),
        timing_(timing),
        log_(log) {}
  // A copy would carry written_ too, and its destructor would remove the object the other still
  // holds.
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;
  ~PrefixLock() {
    if (written_) release();
  }

  // Unheld: the run only reads the prefix, and its credentials may not write there; no other run
  // held the lock when it looked.
  enum class Step { Taken, ToConfirm, Held, Unheld };

  // Writes this run's record unless another run's lock, not expired, is there.
  Result<Step> Write(bool writing) {
    // Another round begins only when the conditional write meets an object that appeared after
    // this round's read; every other outcome returns at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto found = client_.GetSmallObject(bucket_, key_);
      if (!found.ok()) return found.status();
      const int64_t now = serviceNow(found->serviceDate);
      bool replaced = false;
      if (found->found) {
        holder_ = DecodeLockRecord(found->body);
        std::optional<int64_t> modified = ParseHttpDate(found->lastModified);
        // An unreadable record modified at 1000 counts as held until 1600 with the default
        // lifetime of 600 seconds. Without a usable modification time the sum starts from now, so
        // the object counts as held.
        heldUntil_ = holder_ ? holder_->expires : (modified ? *modified : now) + timing_.lifetime.count();
        // The expiry second itself is already free: a lock that expires at 1600 is held at 1599
        // and replaceable at 1600.
        if (heldUntil_ > now) return Step::Held;
        // Left by a run that ended without releasing it.
        if (Status outcome = client_.DeleteObject(bucket_, key_); !outcome.ok()) return outcome;
        log_.Print(holder_ ? Format("[s3] removed the lock object %s of %s, which expired at %s\n", key_.c_str(),
                                    DescribeHolder({holder_->pid, holder_->host, holder_->started}).c_str(),
                                    FormatIso8601(holder_->expires).c_str())
                           : Format("[s3] removed the unreadable lock object %s, which counted as held until %s\n",
                                    key_.c_str(), FormatIso8601(heldUntil_).c_str()));
        // The delete names only the key. If runs A and B both read the same expired record, A may
        // delete it and write its own before B's delete removes that one, and both writes succeed.
        // Reading back after the pause shows which record stayed.
        replaced = true;
      }
      self_.expires = now + timing_.lifetime.count();
      const std::string body = EncodeLockRecord(self_);
      auto created = client_.PutSmallObject(bucket_, key_, body, true);
      if (!created.ok()) return created.status();
      if (*created == Client::PutOutcome::Denied) {
        if (writing) return Status::Error("these credentials may not write its lock object " + key_);
        log_.Print(Format("[s3] these credentials may not write the lock object %s: the restore goes on without "
                          "holding it\n",
                          key_.c_str()));
        // written_ is still false here, so dropping this lock sends no delete.
        return Step::Unheld;
      }
      // Another run wrote first: its lock is looked at again.
      if (*created == Client::PutOutcome::Exists) continue;
      // Set before the second write, so that if that one fails the destructor still removes the
      // object.
      written_ = true;
      // Where the store honours the condition it refuses a second write; one that took it replaced
      // this run's record with itself, as another run's write may have done.
      auto again = client_.PutSmallObject(bucket_, key_, body, true);
      if (!again.ok()) return again.status();
      // A run that replaced an expired lock may have removed another's that was just written.
      return *again == Client::PutOutcome::Written || replaced ? Step::ToConfirm : Step::Taken;
    }
    return Status::Error("its lock object " + key_ + " was written by other runs at every attempt");
  }

  // After the pause: whether the record is still this run's.
  Result<bool> Confirm() {
    // When two runs both wrote, the object keeps the later record: one run reads its own id here,
    // the other gets false.
    auto found = client_.GetSmallObject(bucket_, key_);
    if (!found.ok()) return found.status();
    std::optional<LockRecord> record = found->found ? DecodeLockRecord(found->body) : std::nullopt;
    if (record && record->run == self_.run) return true;
    // The destructor has nothing to release now; holder_ and heldUntil_ are what Refusal reports.
    written_ = false;
    holder_ = record;
    heldUntil_ = record ? record->expires : 0;
    return false;
  }

  // The flag in the outcome is true only when the record is gone, unreadable or another run's. A
  // failed request gives false, as it does not show that the lock is lost.
  Renewal::Outcome Renew() {
    auto found = client_.GetSmallObject(bucket_, key_);
    if (!found.ok()) return {found.status(), false};
    std::optional<LockRecord> record = found->found ? DecodeLockRecord(found->body) : std::nullopt;
    if (!record || record->run != self_.run) {
      written_ = false;
      const std::string what =
          record ? "was taken by " + DescribeHolder({record->pid, record->host, record->started}) : "was removed";
      return {Status::Error("the lock of " + label_ + " was lost while the run went on: its lock object " + key_ + " " +
                            what),
              true};
    }
    self_.expires = serviceNow(found->serviceDate) + timing_.lifetime.count();
    // Written without the condition, which this run's own object would fail.
    auto put = client_.PutSmallObject(bucket_, key_, EncodeLockRecord(self_), false);
    if (put.ok() && *put != Client::PutOutcome::Written)
      return {Status::Error("PutObject " + key_ + ": the service refused to write it"), false};
    return {put.status(), false};
  }

  // Meaningful only after Write gave Held or Confirm gave false, which set the fields it reads.
  Status Refusal() const {
    if (!holder_)
      return Status::Error(Format("%s is in use by another run: its lock object %s cannot be read, and counts as "
                                  "held until %s",
                                  label_.c_str(), key_.c_str(), FormatIso8601(heldUntil_).c_str()));
    return InUse(label_, {holder_->pid, holder_->host, holder_->started},
                 "; its lock object " + key_ + " expires at " + FormatIso8601(holder_->expires));
  }

  const std::string& label() const { return label_; }

 private:
  // Removes the object while it is still this run's; one left behind blocks the prefix until it
  // expires, so a failure is told.
  void release() {
    // Read first, because after an expiry the object may hold another run's record, which must
    // stay.
    auto found = client_.GetSmallObject(bucket_, key_);
    Status removed = found.status();
    if (found.ok()) {
      std::optional<LockRecord> record = found->found ? DecodeLockRecord(found->body) : std::nullopt;
      if (!record || record->run != self_.run) return;
      removed = client_.DeleteObject(bucket_, key_);
    }
    if (!removed.ok())
      log_.Print(Format("[s3] could not remove the lock object %s, which blocks other runs until it expires at %s: %s\n",
                        key_.c_str(), FormatIso8601(self_.expires).c_str(), removed.message().c_str()));
  }

  // The client and the log must outlive the lock, as its destructor uses both.
  Client& client_;
  std::string bucket_, key_, label_;
  LockRecord self_;
  LockTiming timing_;
  StoreLog& log_;
  bool written_ = false;
  std::optional<LockRecord> holder_;
  int64_t heldUntil_ = 0;
};

}  // namespace

Result<std::unique_ptr<RunLock>> LockPrefixes(Client& client, const std::string& bucket,
                                              const std::vector<LockedPrefix>& prefixes, bool writing,
                                              StoreLog& log, LockTiming timing) {
  auto run = NewUuidV4();
  if (!run.ok()) return run.status();
  // Write fills in the expiry, 0 until then. Host, pid and start time serve only to describe the
  // holder in messages.
  const LockRecord self{*run, platform::HostName(), platform::CurrentProcessId(), platform::ProcessStartTime(), 0};
  auto held = std::make_unique<RenewedLocks<PrefixLock>>();
  // These pointers stay valid when the locks move into held, since only the owning pointer moves.
  std::vector<PrefixLock*> toConfirm;
  std::vector<std::string> keys;
  for (const LockedPrefix& p : prefixes) {
    const std::string key = path::clean(p.prefix);
    // A repeated prefix would meet the record this run has just written, and Write, which does not
    // compare run ids, would report it as held.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    auto lock = std::make_unique<PrefixLock>(client, bucket, p, self, timing, log);
    auto step = lock->Write(writing);
    if (!step.ok()) return Status::Error(p.label + " cannot be locked. details: " + step.message());
    if (*step == PrefixLock::Step::Held) return lock->Refusal();
    if (*step == PrefixLock::Step::Unheld) continue;
    if (*step == PrefixLock::Step::ToConfirm) toConfirm.push_back(lock.get());
    held->locks.push_back(std::move(lock));
  }
  // Sleeping once after all the writes gives each lock at least the full pause: three prefixes
  // wait one second by default, not three.
  if (!toConfirm.empty()) std::this_thread::sleep_for(timing.settle);
  for (PrefixLock* lock : toConfirm) {
    auto ours = lock->Confirm();
    if (!ours.ok()) return Status::Error(lock->label() + " cannot be locked. details: " + ours.message());
    if (!*ours) return lock->Refusal();
  }
  // Milliseconds keep the division from rounding down to zero: 600 s gives a renewal every 120 s,
  // and 3 s gives 600 ms where whole seconds would give 0.
  auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(timing.lifetime);
  // Started last, because Renew and Confirm both change written_ without a mutex.
  held->StartRenewing(lifetime / 5, lifetime);
  return std::unique_ptr<RunLock>(std::move(held));
}

}  // namespace vantry::s3
