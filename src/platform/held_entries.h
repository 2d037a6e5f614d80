// The entries this process holds locks on, keyed by identity, so that a second lock of one entry
// in this process shares the first: the system would refuse it as it refuses another process
// (included by the halves of platform/locks.h only).
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace vantry::platform {

template <typename Key, typename Held>
class HeldEntries {
 public:
  static HeldEntries& Of() {
    static HeldEntries entries;
    return entries;
  }
  // Guards the table while a lock is looked up and taken.
  std::unique_lock<std::mutex> Guard() { return std::unique_lock<std::mutex>(mutex_); }
  // With the guard held.
  std::shared_ptr<Held> Find(const Key& key) {
    auto it = held_.find(key);
    return it == held_.end() ? nullptr : it->second.lock();
  }
  void Add(const Key& key, const std::shared_ptr<Held>& held) { held_[key] = held; }
  // From the destructor of a Held, once its last holder has gone.
  void Forget(const Key& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = held_.find(key);
    if (it != held_.end() && it->second.expired()) held_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::weak_ptr<Held>> held_;
};

}  // namespace vantry::platform
