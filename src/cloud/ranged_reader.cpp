#include "cloud/ranged_reader.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/strings.h"

namespace vantry::cloud {

namespace {

struct ObjectState {
  int64_t size = 0;
  int64_t delivered = 0;                 // the offset of the next byte its consumer gets
  std::map<int64_t, std::string> ready;  // parts fetched ahead of it, by offset
  bool delivering = false;               // a thread is handing parts to the consumer
  bool finished = false;                 // done has been (or is being) called
  std::optional<Status> failure;         // set when a part failed; done follows with it
};

class Reading {
 public:
  Reading(const std::vector<int64_t>& sizes, const RangeFetch& fetch, const RangedReadSettings& settings,
          const RangedReadCallbacks& callbacks)
      : fetch_(fetch), settings_(settings), callbacks_(callbacks), objects_(sizes.size()) {
    settings_.concurrency = std::max(1, settings_.concurrency);
    settings_.partSize = std::max<int64_t>(1, settings_.partSize);
    slots_ = settings_.concurrency;
    for (size_t i = 0; i < sizes.size(); ++i) objects_[i].size = std::max<int64_t>(0, sizes[i]);
  }

  void Run() {
    std::vector<std::jthread> workers;
    for (int i = 0; i < settings_.concurrency; ++i) workers.emplace_back([this] { work(); });
  }

 private:
  struct Part {
    size_t object = 0;
    int64_t offset = 0;
    size_t length = 0;
  };

  // The next part in the one sequence, taking a slot; false when every part has been taken.
  bool take(Part& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      while (nextObject_ < objects_.size() &&
             (objects_[nextObject_].failure || nextOffset_ >= objects_[nextObject_].size)) {
        ObjectState& object = objects_[nextObject_];
        // An empty object is done as soon as its turn comes.
        if (object.size == 0 && !object.finished) {
          object.finished = true;
          size_t index = nextObject_++;
          nextOffset_ = 0;
          lock.unlock();
          callbacks_.done(index, Status::Ok());
          lock.lock();
          continue;
        }
        ++nextObject_;
        nextOffset_ = 0;
      }
      if (nextObject_ >= objects_.size()) return false;
      if (slots_ > 0) break;
      slotFreed_.wait(lock);
    }
    --slots_;
    const ObjectState& object = objects_[nextObject_];
    part = {nextObject_, nextOffset_, size_t(std::min(settings_.partSize, object.size - nextOffset_))};
    nextOffset_ += int64_t(part.length);
    return true;
  }

  Result<std::string> fetchWithRetries(const Part& part) {
    auto pause = settings_.retryPause;
    for (int retry = 0;; ++retry) {
      Result<std::string> got = fetch_(part.object, part.offset, part.length);
      std::string why;
      if (!got.ok())
        why = got.message();
      else if (got->size() > part.length)
        return Status::Error(Format("the store answered %zu bytes for a range of %zu bytes at offset %lld",
                                    got->size(), part.length, (long long)part.offset));
      else if (got->size() < part.length)
        why = Format("the range of %zu bytes at offset %lld came short (%zu bytes)", part.length,
                     (long long)part.offset, got->size());
      else
        return got;
      if (retry >= settings_.maxRetries) return Status::Error(why);
      if (callbacks_.retrying) callbacks_.retrying(part.object, part.offset, why, retry + 1);
      std::this_thread::sleep_for(pause);
      pause *= 2;
    }
  }

  void release(int count) {
    slots_ += count;
    slotFreed_.notify_all();
  }

  // Ends the object with its failure: the parts held for it go. Called with the lock held.
  Status fail(ObjectState& object) {
    release(int(object.ready.size()));
    object.ready.clear();
    object.finished = true;
    return *object.failure;
  }

  void work() {
    Part part;
    while (take(part)) {
      Result<std::string> got = fetchWithRetries(part);
      std::unique_lock<std::mutex> lock(mutex_);
      ObjectState& object = objects_[part.object];
      if (object.finished) {
        release(1);
        continue;
      }
      if (!got.ok()) {
        release(1);
        if (!object.failure) object.failure = got.status();
        if (object.delivering) continue;  // the delivering thread ends the object
        Status failure = fail(object);
        lock.unlock();
        callbacks_.done(part.object, failure);
        continue;
      }
      object.ready.emplace(part.offset, std::move(*got));
      if (object.delivering) continue;
      deliver(part.object, lock);
    }
  }

  // Hands the object's parts that are next in order to its consumer. Called with the lock held.
  void deliver(size_t index, std::unique_lock<std::mutex>& lock) {
    ObjectState& object = objects_[index];
    object.delivering = true;
    while (!object.failure && !object.ready.empty() && object.ready.begin()->first == object.delivered) {
      std::string bytes = std::move(object.ready.begin()->second);
      object.ready.erase(object.ready.begin());
      // Only the delivering thread moves this on.
      const int64_t offset = object.delivered;
      object.delivered += int64_t(bytes.size());
      lock.unlock();
      const bool more = callbacks_.bytes(index, offset, bytes.data(), bytes.size());
      bytes = std::string();  // freed before its slot is
      lock.lock();
      release(1);
      if (!more && !object.failure) object.failure = Status::Error("stopped by its consumer");
    }
    object.delivering = false;
    std::optional<Status> outcome;
    if (object.failure)
      outcome = fail(object);
    else if (object.delivered >= object.size) {
      object.finished = true;
      outcome = Status::Ok();
    }
    if (!outcome) return;
    lock.unlock();
    callbacks_.done(index, *outcome);
    lock.lock();
  }

  const RangeFetch& fetch_;
  RangedReadSettings settings_;
  const RangedReadCallbacks& callbacks_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable slotFreed_;
  std::vector<ObjectState> objects_;
  int slots_ = 0;
  size_t nextObject_ = 0;
  int64_t nextOffset_ = 0;
};

}  // namespace

void ReadObjects(const std::vector<int64_t>& sizes, const RangeFetch& fetch, const RangedReadSettings& settings,
                 const RangedReadCallbacks& callbacks) {
  Reading reading(sizes, fetch, settings, callbacks);
  reading.Run();
}

}  // namespace vantry::cloud
