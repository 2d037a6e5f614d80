// Where a store's own lines and the progress of its transfers go. The engine's run hands one of
// each to every store and source it builds, so that no store writes to the console itself, and
// a test can look at what a store said.
#pragma once

#include <string_view>

#include "utils/progress.h"

namespace vantry {

class StoreLog {
 public:
  virtual ~StoreLog() = default;
  // Text of the store's transcript, on standard output, written as it stands (a line carries
  // its own line feed; a few texts have none).
  virtual void Print(std::string_view text) = 0;
  // A warning or an announced retry, on standard error beside the transcript, as it stands.
  virtual void Warn(std::string_view text) = 0;
};

// The console's standard output and standard error, each text in one write, without colour.
class ConsoleStoreLog final : public StoreLog {
 public:
  void Print(std::string_view text) override;
  void Warn(std::string_view text) override;
};

struct StoreOutput {
  StoreLog& log;
  ProgressDisplay& progress;
};

}  // namespace vantry
