// Read-only files through the ordinary (cached) file system: the offline database tools read
// chunk, checkpoint and index files with positioned reads so that several threads can share a
// reader and nothing depends on a file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"

namespace vantry::platform {

class FileReader {
 public:
  // Opens an existing file for reading. Opening never blocks, and anything that is not a regular
  // file (a FIFO, a device) reads as empty. The error text is "open PATH: reason".
  static Result<std::unique_ptr<FileReader>> Open(const std::string& path);

  virtual ~FileReader() = default;
  // The size of the file when it was opened; 0 for anything that is not a regular file.
  virtual int64_t Size() const = 0;
  // Reads up to n bytes at the offset; fewer only at the end of the file. A negative offset
  // reads nothing. The error text is "read PATH: reason".
  virtual Result<size_t> ReadAt(int64_t offset, void* dst, size_t n) = 0;
  // Tells the system that the file will be read sequentially from start to end.
  virtual void AdviseSequential() = 0;
  const std::string& Path() const { return path_; }

 protected:
  explicit FileReader(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

// The number of processors this process may run on (at least 1).
int AvailableCores();

}  // namespace vantry::platform
