#include "cloud/s3/s3_downloader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/strings.h"

namespace vantry::s3 {

Result<HeadObjectResult> Downloader::Download(const std::string& bucket, const std::string& key,
                                              platform::PositionalWriter& out,
                                              const std::function<void(const char*, size_t)>& inOrder,
                                              const std::function<void(int64_t)>& sized) {
  auto head = client_.HeadObject(bucket, key);
  if (!head.ok()) return head.status();
  const int64_t size = head->contentLength;
  if (sized) sized(size);
  const int64_t parts = (size + partSize_ - 1) / partSize_;

  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable turn;  // signalled when the next range in file order may go to inOrder
  int64_t inOrderNext = 0;       // guarded by m
  Status first;
  auto record = [&](Status st) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (first.ok()) first = std::move(st);
      failed = true;
    }
    turn.notify_all();
  };
  auto worker = [&] {
    while (!failed) {
      int64_t index = next++;
      if (index >= parts) return;
      int64_t begin = index * partSize_;
      int64_t end = std::min(size, begin + partSize_) - 1;
      const size_t want = size_t(end - begin + 1);
      Result<std::string> body = Status::Error("");
      for (int attempt = 0; attempt <= partBodyMaxRetries_ && !failed; ++attempt) {
        body = client_.GetObjectRange(bucket, key, begin, end);
        if (!body.ok()) return record(body.status());
        if (body->size() == want) break;
        body = Status::Error("GetObject " + Quote(bucket + "/" + key) +
                             Format(": received %zu of the %zu bytes of range %lld-%lld", body->size(), want,
                                    (long long)begin, (long long)end));
        if (attempt < partBodyMaxRetries_ && client_.config().announceRetry)
          client_.config().announceRetry(Format("[s3] %s; trying again at once (attempt %d of %d)\n",
                                                body.message().c_str(), attempt + 2, partBodyMaxRetries_ + 1));
      }
      if (!body.ok()) return record(body.status());
      if (Status st = out.WriteAt(begin, body->data(), body->size()); !st.ok()) return record(st);
      if (!inOrder) continue;
      // Ranges are taken in ascending order, so every range before this one is held by a worker
      // that either passes it on or fails.
      {
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return inOrderNext == index || failed; });
        if (failed) return;
      }
      inOrder(body->data(), body->size());
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++inOrderNext;
      }
      turn.notify_all();
    }
  };
  std::vector<std::jthread> workers;
  for (int64_t i = 0; i < std::min<int64_t>(concurrency_, parts); ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  if (!first.ok()) return first;
  return head;
}

}  // namespace vantry::s3
