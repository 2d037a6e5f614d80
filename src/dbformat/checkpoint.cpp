#include "dbformat/checkpoint.h"

#include "dbformat/chunk.h"
#include "platform/file_reader.h"

namespace vantry::dbformat {

Result<int64_t> ReadCheckpointFile(const std::string& path) {
  auto file = platform::FileReader::Open(path);
  if (!file.ok()) return file.status();
  uint8_t b[8] = {};
  (void)(*file)->ReadAt(0, b, sizeof b);
  return int64_t(LoadU64(b));
}

}  // namespace vantry::dbformat
