#include "dbformat/checkpoint.h"

#include "dbformat/chunk.h"
#include "platform/file_reader.h"

namespace vantry::dbformat {

Result<int64_t> ReadCheckpointFile(const std::string& path) {
  auto file = platform::FileReader::Open(path);
  if (!file.ok()) return file.status();
  uint8_t bytes[8] = {};
  (void)(*file)->ReadAt(0, bytes, sizeof bytes);
  return int64_t(LoadU64(bytes));
}

}  // namespace vantry::dbformat
