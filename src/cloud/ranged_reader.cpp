#include "cloud/ranged_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/strings.h"

namespace vantry::cloud {

namespace {

struct ObjectState {
  int64_t size = 0;
  int64_t asked = 0;      // the offset of the next part to ask for
  int held = 0;           // its parts holding a slot
  int64_t delivered = 0;  // the offset of the next byte its consumer gets
  std::map<int64_t, std::pair<char*, size_t>> ready;  // parts fetched ahead of it, by offset
  bool delivering = false;        // a thread is handing bytes to the consumer
  bool finished = false;          // done has been (or is being) called
  std::optional<Status> failure;  // set when a part failed; done follows with it
};

class Reading {
 public:
  Reading(const std::vector<int64_t>& sizes, const RangeFetch& fetch, const RangedReadSettings& settings,
          const RangedReadCallbacks& callbacks)
      : fetch_(fetch), settings_(settings), callbacks_(callbacks), objects_(sizes.size()) {
    settings_.concurrency = std::max(1, settings_.concurrency);
    settings_.partSize = std::max<int64_t>(1, settings_.partSize);
    settings_.streamSize = std::max<int64_t>(1, settings_.streamSize);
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
    bool streamed = false;  // its bytes go to the consumer as they arrive
  };

  // The next part to ask for, taking a slot; false when every part has been asked for.
  bool take(Part& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      slotFreed_.wait(lock, [&] { return slots_ > 0; });
      std::erase_if(open_, [&](size_t index) {
        const ObjectState& object = objects_[index];
        return object.failure || object.finished || object.asked >= object.size;
      });
      std::optional<size_t> chosen;
      for (size_t index : open_)
        if (!chosen || objects_[index].held < objects_[*chosen].held) chosen = index;
      const bool openAnother = nextUnopened_ < objects_.size() && open_.size() < size_t(settings_.concurrency) &&
                               (!chosen || objects_[*chosen].held > 0);
      if (openAnother) {
        const size_t index = nextUnopened_++;
        ObjectState& object = objects_[index];
        if (object.size == 0) {
          // An empty object is done as soon as its turn comes.
          object.finished = true;
          lock.unlock();
          callbacks_.done(index, Status::Ok());
          lock.lock();
          continue;
        }
        open_.push_back(index);
        chosen = index;
      }
      if (!chosen) return false;
      ObjectState& object = objects_[*chosen];
      --slots_;
      ++object.held;
      // Nothing of the object is in flight or waiting: this part starts where its consumer stands.
      part.streamed = object.held == 1 && !object.delivering;
      if (part.streamed) object.delivering = true;
      // While the objects not yet opened can keep every slot busy, an object is read in one range.
      const bool plenty = objects_.size() - nextUnopened_ >= size_t(settings_.concurrency);
      const int64_t most = !part.streamed ? settings_.partSize : plenty ? object.size : settings_.streamSize;
      part = {*chosen, object.asked, size_t(std::min(most, object.size - object.asked)), part.streamed};
      object.asked += int64_t(part.length);
      return true;
    }
  }

  // Reads the part into write, again from the first byte not yet written after a failure; false
  // in stopped when write refused more.
  Status fetchWithRetries(const Part& part, const std::function<bool(const char*, size_t)>& write, bool& stopped) {
    auto pause = settings_.retryPause;
    int64_t written = 0;
    for (int retry = 0;; ++retry) {
      // An attempt the store's client makes again sends the range from its start once more: what
      // was written already is skipped.
      const int64_t start = written;
      int64_t seen = 0;
      bool tooLong = false;
      auto sink = [&](const char* data, size_t size) {
        const int64_t already = written - start;
        const size_t skip = seen < already ? size_t(std::min<int64_t>(int64_t(size), already - seen)) : 0;
        seen += int64_t(size);
        if (start + seen > int64_t(part.length)) {
          tooLong = true;
          return false;
        }
        if (size > skip && !write(data + skip, size - skip)) {
          stopped = true;
          return false;
        }
        written += int64_t(size - skip);
        return true;
      };
      Status got = fetch_(part.object, part.offset + start, part.length - size_t(start), sink, [&] { seen = 0; });
      if (stopped) return Status::Error("stopped by its consumer");
      if (tooLong)
        return Status::Error(Format("the store answered more than the %zu bytes asked for at offset %lld",
                                    part.length - size_t(start), (long long)(part.offset + start)));
      std::string why;
      if (!got.ok())
        why = got.message();
      else if (written < int64_t(part.length))
        why = Format("the range of %zu bytes at offset %lld came short (%lld bytes)", part.length,
                     (long long)part.offset, (long long)written);
      else
        return Status::Ok();
      if (retry >= settings_.maxRetries) return Status::Error(why);
      if (callbacks_.retrying) callbacks_.retrying(part.object, part.offset + written, why, retry + 1);
      std::this_thread::sleep_for(pause);
      pause *= 2;
    }
  }

  // A buffer for a part kept until its turn: one that an earlier part gave back, or a new one.
  // Called with the lock held.
  char* buffer() {
    if (free_.empty()) {
      buffers_.push_back(std::make_unique<char[]>(size_t(settings_.partSize)));
      return buffers_.back().get();
    }
    char* kept = free_.back();
    free_.pop_back();
    return kept;
  }

  // A part of the object that no longer holds its slot (nor its buffer, when it had one). Called
  // with the lock held.
  void release(ObjectState& object, char* buffer) {
    --object.held;
    ++slots_;
    if (buffer) free_.push_back(buffer);
    slotFreed_.notify_all();
  }

  // Ends the object with its failure: the parts held for it go. Called with the lock held.
  Status fail(ObjectState& object) {
    for (auto& [offset, kept] : object.ready) release(object, kept.first);
    object.ready.clear();
    object.finished = true;
    return *object.failure;
  }

  void work() {
    Part part;
    while (take(part)) {
      if (part.streamed)
        stream(part);
      else
        keep(part);
    }
  }

  // A part whose bytes go to the consumer as they arrive; then the parts kept meanwhile.
  void stream(const Part& part) {
    bool stopped = false;
    int64_t offset = part.offset;
    Status got = fetchWithRetries(
        part,
        [&](const char* data, size_t size) {
          const bool more = callbacks_.bytes(part.object, offset, data, size);
          offset += int64_t(size);
          return more;
        },
        stopped);
    std::unique_lock<std::mutex> lock(mutex_);
    ObjectState& object = objects_[part.object];
    object.delivered = offset;
    release(object, nullptr);
    if (!got.ok() && !object.failure) object.failure = got;
    deliver(part.object, lock);
  }

  // A part asked for ahead of the consumer, kept in a buffer until its turn.
  void keep(const Part& part) {
    char* into;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      into = buffer();
    }
    bool stopped = false;
    size_t filled = 0;
    Status got = fetchWithRetries(
        part,
        [&](const char* data, size_t size) {
          std::memcpy(into + filled, data, size);
          filled += size;
          return true;
        },
        stopped);
    std::unique_lock<std::mutex> lock(mutex_);
    ObjectState& object = objects_[part.object];
    if (object.finished) {
      release(object, into);
      return;
    }
    if (!got.ok()) {
      release(object, into);
      if (!object.failure) object.failure = got;
      if (object.delivering) return;  // the delivering thread ends the object
      Status failure = fail(object);
      lock.unlock();
      callbacks_.done(part.object, failure);
      return;
    }
    object.ready.emplace(part.offset, std::pair{into, part.length});
    if (object.delivering) return;
    object.delivering = true;
    deliver(part.object, lock);
  }

  // Hands the object's kept parts that are next in order to its consumer, as the thread that
  // delivers its bytes, and ends the object when it is complete or failed. Called with the lock
  // held.
  void deliver(size_t index, std::unique_lock<std::mutex>& lock) {
    ObjectState& object = objects_[index];
    while (!object.failure && !object.ready.empty() && object.ready.begin()->first == object.delivered) {
      const auto [bytes, size] = object.ready.begin()->second;
      object.ready.erase(object.ready.begin());
      const int64_t offset = object.delivered;
      object.delivered += int64_t(size);
      lock.unlock();
      const bool more = callbacks_.bytes(index, offset, bytes, size);
      lock.lock();
      release(object, bytes);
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
  std::vector<std::unique_ptr<char[]>> buffers_;  // at most `concurrency`
  std::vector<char*> free_;                        // the buffers no part holds
  std::vector<size_t> open_;                       // objects with parts still to ask for
  size_t nextUnopened_ = 0;
};

}  // namespace

void ReadObjects(const std::vector<int64_t>& sizes, const RangeFetch& fetch, const RangedReadSettings& settings,
                 const RangedReadCallbacks& callbacks) {
  Reading reading(sizes, fetch, settings, callbacks);
  reading.Run();
}

}  // namespace vantry::cloud
