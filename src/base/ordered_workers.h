// A few worker threads that run jobs in the order they were submitted; each job's result is
// taken through its future, so a caller that reads the futures in order sees the results in
// submission order however the jobs overlap. Jobs submitted "when idle" wait until no other job
// is queued, so work prepared ahead keeps otherwise idle threads busy without delaying the rest.
// No thread outlives the pool: its destructor drops the jobs not yet started, raises the cancel
// flag for the running ones and joins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantry {

class OrderedWorkers {
 public:
  explicit OrderedWorkers(int threads) {
    for (int i = 0; i < (threads < 1 ? 1 : threads); ++i) threads_.emplace_back([this] { loop(); });
  }

  ~OrderedWorkers() {
    cancel_.store(true);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      queue_.clear();
      idleQueue_.clear();
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  template <typename F>
  auto Submit(F job, bool whenIdle = false) -> std::future<decltype(job())> {
    using R = decltype(job());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      (whenIdle ? idleQueue_ : queue_).push_back([task] { (*task)(); });
    }
    ready_.notify_one();
    return result;
  }

  // Raised when the pool is torn down; long jobs poll it and give up early.
  const std::atomic<bool>* Cancelled() const { return &cancel_; }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !queue_.empty() || !idleQueue_.empty(); });
        if (closing_) return;
        auto& from = queue_.empty() ? idleQueue_ : queue_;
        job = std::move(from.front());
        from.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> idleQueue_;
  bool closing_ = false;
  std::atomic<bool> cancel_{false};
  std::vector<std::thread> threads_;
};

}  // namespace vantry
