// A file written at offsets by several threads at once, as a download writes its ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"

namespace vantry::platform {

class PositionalWriter {
 public:
  // Creates the file, truncating an existing one, read and write for everyone before the mask.
  static Result<std::unique_ptr<PositionalWriter>> Create(const std::string& path);
  virtual ~PositionalWriter() = default;
  virtual Status WriteAt(int64_t offset, const char* data, size_t n) = 0;
  // Flushes what was written to stable storage.
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
};

}  // namespace vantry::platform
