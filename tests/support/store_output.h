// What a store is handed in a test that builds one itself: a log that keeps what the store said
// and a progress display that shows nothing.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "utils/store_output.h"

namespace vantry::test {

class RecordingStoreLog : public StoreLog {
 public:
  void Print(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    printed_.append(text);
  }
  void Warn(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    warned_.append(text);
  }
  std::string Printed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return printed_;
  }
  std::string Warned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return warned_;
  }

 private:
  std::mutex mutex_;
  std::string printed_, warned_;
};

class NoProgress : public vantry::ProgressDisplay {
 public:
  std::unique_ptr<ProgressBar> Show(uint64_t) override { return nullptr; }
};

struct TestStoreOutput {
  RecordingStoreLog log;
  NoProgress progress;
  StoreOutput Output() { return {log, progress}; }
};

}  // namespace vantry::test
