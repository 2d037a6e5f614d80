// The index map reader and its hash on arbitrary bytes.
// fuzz-sources: src/dbformat/byte_reader.cpp src/dbformat/index_map.cpp src/dbformat/record_walker.cpp src/dbformat/seven_bit_int.cpp src/dbformat/chunk.cpp src/dbformat/hash.cpp src/platform/large_memory_posix.cpp src/platform/files.cpp src/platform/files_posix.cpp src/platform/paths_posix.cpp src/base/*.cpp
// fuzz-libs: -lcrypto
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbformat/byte_reader.h"
#include "dbformat/index_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantry::dbformat;
  MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
  if (ReadIndexMapStoredHash(file).size() > 32) __builtin_trap();
  if (!ComputeIndexMapHash(file).ok()) __builtin_trap();

  IndexMapReader reader(file);
  IndexMapEntry entry;
  int64_t last = -1;
  while (reader.Next(entry)) {
    // Lines come in order, never before the checkpoint line, and never longer than the limit.
    if (entry.line <= last || entry.line < 2 || entry.text.size() > kMaxIndexMapLine) __builtin_trap();
    if (entry.kind == IndexMapEntry::Kind::PTable && entry.ptable.size() > entry.text.size()) __builtin_trap();
    last = entry.line;
  }
  if (!reader.Error().empty()) __builtin_trap();  // memory never fails to read
  return 0;
}
