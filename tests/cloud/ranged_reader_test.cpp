// The ranged reader over a scripted fetch: each object's bytes arrive once and in order whatever
// order the ranges finish in, no more ranges are in flight than the concurrency allows, a short or
// failed range is read again from where it broke off, and one object's failure leaves the others
// whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "cloud/ranged_reader.h"

namespace vantry::cloud {
namespace {

std::string objectBytes(size_t object, int64_t size) {
  std::string bytes(size_t(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[size_t(i)] = char((i * 31 + int64_t(object) * 7) % 251);
  return bytes;
}

struct Reading {
  std::vector<std::string> received;
  std::vector<std::string> outcome;  // "ok" or the error
  int maxInFlight = 0;
  std::vector<std::string> retries;
};

// fault(object, offset, attempt) returns: 0 the range whole, 1 a short body, 2 a failure.
Reading read(const std::vector<int64_t>& sizes, RangedReadSettings settings,
         std::function<int(size_t, int64_t, int)> fault = nullptr) {
  Reading run;
  run.received.resize(sizes.size());
  run.outcome.resize(sizes.size());
  std::mutex mutex;
  std::map<std::pair<size_t, int64_t>, int> attempts;
  std::atomic<int> inFlight{0};
  std::mt19937 rng(5);
  RangeFetch fetch = [&](size_t object, int64_t offset, size_t length, const RangeWriter& write,
                         const std::function<void()>& restart) -> Status {
    int attempt, delay;
    {
      std::lock_guard<std::mutex> lock(mutex);
      attempt = ++attempts[{object, offset}];
      delay = int(rng() % 4);
      run.maxInFlight = std::max(run.maxInFlight, ++inFlight);
    }
    // Ranges finish out of order.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const int what = fault ? fault(object, offset, attempt) : 0;
    std::string bytes = objectBytes(object, sizes[object]).substr(size_t(offset), length);
    --inFlight;
    if (what == 1) bytes.resize(length / 2);
    if (what == 2) return Status::Error("refused");
    restart();
    // In pieces, as a body arrives.
    for (size_t at = 0; at < bytes.size(); at += 7)
      if (!write(bytes.data() + at, std::min<size_t>(7, bytes.size() - at))) return Status::Error("aborted");
    return Status::Ok();
  };
  RangedReadCallbacks callbacks;
  callbacks.bytes = [&](size_t object, int64_t offset, const char* data, size_t size) {
    EXPECT_EQ(offset, int64_t(run.received[object].size()));
    run.received[object].append(data, size);
    return true;
  };
  callbacks.done = [&](size_t object, const Status& status) {
    std::lock_guard<std::mutex> lock(mutex);
    run.outcome[object] = status.ok() ? "ok" : status.message();
  };
  callbacks.retrying = [&](size_t object, int64_t offset, const std::string& why, int retry) {
    std::lock_guard<std::mutex> lock(mutex);
    run.retries.push_back(std::to_string(object) + "@" + std::to_string(offset) + " " + why + " #" + std::to_string(retry));
  };
  settings.retryPause = std::chrono::milliseconds(1);
  ReadObjects(sizes, fetch, settings, callbacks);
  return run;
}

TEST(RangedReader, EveryObjectArrivesWholeAndInOrderWithinTheConcurrency) {
  const std::vector<int64_t> sizes = {1000, 0, 1, 4096, 777, 64};
  RangedReadSettings settings;
  settings.concurrency = 3;
  settings.partSize = 100;
  settings.streamSize = 300;
  Reading run = read(sizes, settings);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(run.received[i] == objectBytes(i, sizes[i])) << i;
    EXPECT_EQ(run.outcome[i], "ok") << i;
  }
  EXPECT_LE(run.maxInFlight, 3);
  EXPECT_TRUE(run.retries.empty());
}

TEST(RangedReader, ShortAndFailedRangesAreReadAgainAndAFailureEndsOnlyItsObject) {
  const std::vector<int64_t> sizes = {500, 500, 500};
  RangedReadSettings settings;
  settings.concurrency = 4;
  settings.partSize = 100;
  settings.streamSize = 100;
  settings.maxRetries = 2;
  Reading run = read(sizes, settings, [](size_t object, int64_t offset, int attempt) {
    if (object == 0 && offset == 200 && attempt == 1) return 1;  // short once
    if (object == 2 && offset == 100 && attempt == 1) return 2;  // refused once
    if (object == 1 && offset == 300) return 2;                  // refused always
    return 0;
  });
  EXPECT_TRUE(run.received[0] == objectBytes(0, 500));
  EXPECT_TRUE(run.received[2] == objectBytes(2, 500));
  EXPECT_EQ(run.outcome[0], "ok");
  EXPECT_EQ(run.outcome[1], "refused");
  EXPECT_EQ(run.outcome[2], "ok");
  EXPECT_EQ(run.received[1], objectBytes(1, 500).substr(0, run.received[1].size()));
  EXPECT_LE(run.received[1].size(), 300u);
  std::sort(run.retries.begin(), run.retries.end());
  EXPECT_EQ(run.retries, (std::vector<std::string>{"0@250 the range of 100 bytes at offset 200 came short (50 bytes) #1",
                                                   "1@300 refused #1", "1@300 refused #2", "2@100 refused #1"}));
}

}  // namespace
}  // namespace vantry::cloud
