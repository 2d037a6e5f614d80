// The lock a backup or restore holds on each side for the whole run, so that one store and one
// database serve one run at a time, and what a refused run says about the run that holds it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"

namespace vantry {

// Held from the moment it is made until it ends, which releases it.
class RunLock {
 public:
  virtual ~RunLock() = default;
  // Ok while the lock still holds; otherwise how it was lost (a lock renewed in the background
  // may be, when the store stopped answering for longer than the lock lasts).
  virtual Status Held() { return Status::Ok(); }
};

// What the refusal says of the run that holds a lock: "process 4242 on host db1, started
// 2024-05-01T10:00:00Z"; an unknown pid gives the text for a holder this system cannot see.
struct RunHolder {
  int64_t pid = 0;
  std::string host;
  int64_t started = 0;  // seconds since 1970 (UTC), 0 when unknown
};
std::string DescribeHolder(const RunHolder& holder);
// "<what> is in use by another run (<holder>)<more>".
Status InUse(const std::string& what, const RunHolder& holder, const std::string& more = "");

// A local directory of one side and how messages name it ("the backup directory bk [local]").
struct LocalDirectory {
  std::string path;
  std::string label;
};
// Locks each directory (platform/locks.h). A missing one is created first when the run writes
// it, and is not locked when the run only reads it (the run stops on its absence). A directory held by
// another run refuses the run, naming the holder as far as the system shows it.
Result<std::unique_ptr<RunLock>> LockLocalDirectories(const std::vector<LocalDirectory>& directories,
                                                      bool writing);

// Runs renew every interval on a thread of its own until the object ends; the first failure
// that renew calls final (the lock was lost) is kept, and renewals stop there. A failure that is
// not final (the store did not answer) is tried again at the next interval, until `lasts` has
// passed since the last renewal that worked: then the lock has run out.
class Renewal {
 public:
  struct Outcome {
    Status status;
    bool final = false;
  };
  Renewal(std::chrono::milliseconds interval, std::chrono::milliseconds lasts, std::function<Outcome()> renew);
  ~Renewal();
  Renewal(const Renewal&) = delete;
  Renewal& operator=(const Renewal&) = delete;
  Status Lost();

 private:
  void run(std::stop_token stop);

  std::chrono::milliseconds interval_, lasts_;
  std::function<Outcome()> renew_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  Status lost_;
  std::jthread thread_;  // last: started once everything it uses is there
};

// Locks of a store kept alive by one Renewal, which renews each in turn (Lock::Renew() returns a
// Renewal::Outcome); the renewals end before the locks are released.
template <typename Lock>
class RenewedLocks : public RunLock {
 public:
  std::vector<std::unique_ptr<Lock>> locks;

  void StartRenewing(std::chrono::milliseconds interval, std::chrono::milliseconds lasts) {
    std::vector<Lock*> all;
    for (auto& lock : locks) all.push_back(lock.get());
    renewal_ = std::make_unique<Renewal>(interval, lasts, [all]() -> Renewal::Outcome {
      for (Lock* lock : all) {
        Renewal::Outcome outcome = lock->Renew();
        if (!outcome.status.ok()) return outcome;
      }
      return {};
    });
  }
  ~RenewedLocks() override {
    renewal_.reset();
    while (!locks.empty()) locks.pop_back();
  }
  Status Held() override { return renewal_ ? renewal_->Lost() : Status::Ok(); }

 private:
  std::unique_ptr<Renewal> renewal_;
};

}  // namespace vantry
