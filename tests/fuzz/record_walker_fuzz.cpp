// The record walker and the chunk header and footer readers on a chunk file made of arbitrary
// bytes. The first byte picks the buffer size, the bound and whether records stop at the footer,
// as db_stats and scan_broken_linktos would; the rest is the file.
// fuzz-sources: src/dbformat/byte_reader.cpp src/dbformat/chunk.cpp src/dbformat/record_walker.cpp src/dbformat/seven_bit_int.cpp src/dbformat/hash.cpp src/platform/large_memory_posix.cpp src/platform/files.cpp src/platform/files_posix.cpp src/platform/paths_posix.cpp src/base/*.cpp
// fuzz-libs: -lcrypto
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbformat/byte_reader.h"
#include "dbformat/chunk.h"
#include "dbformat/record_walker.h"
#include "dbformat/seven_bit_int.h"

namespace {

using namespace vantry::dbformat;

// Reads what the tools read from each record, and checks what the walker promises.
class Checker : public RecordVisitor {
 public:
  explicit Checker(int64_t size) : size_(size) {}
  bool WantData(const PrepareRecord& r) override { return r.IsLinkTo() || (r.dataLength & 1); }
  void Prepare(const PrepareRecord& r) override {
    check(r.fileOffset, r.length);
    if (!r.data.empty() && r.data.size() != r.dataLength) __builtin_trap();
    if (r.stream.size() + r.eventType.size() + r.data.size() > r.length) __builtin_trap();
    if (auto link = SplitLinkTo(r.data)) (void)ParseDecimalInt64(link->number);
  }
  void Other(int64_t offset, uint8_t type, uint32_t length) override {
    if (type == kPrepareRecordType) __builtin_trap();
    check(offset, length);
  }

 private:
  // Records come in file order, inside the file, and at most the chunk size long.
  void check(int64_t offset, uint32_t length) {
    if (offset < next_ || length == 0 || int64_t(length) > kChunkSize || offset + int64_t(length) + 8 > size_)
      __builtin_trap();
    next_ = offset + int64_t(length) + 8;
  }
  int64_t size_;
  int64_t next_ = kChunkHeaderSize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  MemoryFile file(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  (void)ReadChunkHeader(file);
  auto footer = ReadChunkFooter(file);

  static const size_t kBuffers[] = {1, 16, 17, 100, 1024, 4096};
  WalkOptions options;
  options.bufferSize = kBuffers[mode % 6];
  options.readMetadataLength = mode & 0x40;
  options.beforeFooter = mode & 0x20;
  if ((mode & 0x80) && footer.ok() && footer->Completed())
    options.bound = WalkBound::DataSize(footer->dataSize);
  Checker checker(options.beforeFooter ? file.Size() - kChunkFooterSize : file.Size());
  WalkOutcome out = WalkRecords(file, options, checker);
  if (out.fileOffset < kChunkHeaderSize) __builtin_trap();
  (void)WalkErrorMessage(out, "chunk");

  BufferedReader reader(file, options.bufferSize);
  for (int i = 0; i < 4; ++i) {
    auto v = Read7BitEncodedInt(reader);
    if (!v.ok()) break;
    if (v->count < 1 || v->count > 5 || v->value < 0 || v->value >= (int64_t(1) << 35)) __builtin_trap();
  }
  return 0;
}
