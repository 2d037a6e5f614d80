// The resume file decoder on arbitrary bytes. Most inputs die at the checksum, so each input is
// also tried sealed with its own checksum, and behind a valid magic and version, to reach the
// field decoding. Whatever decodes must encode back to the same bytes.
// fuzz-sources: src/admin/scan/scan_state.cpp src/admin/scan/name_table.cpp src/platform/large_memory_posix.cpp src/dbformat/hash.cpp src/base/*.cpp
// fuzz-libs: -lcrypto
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/scan/scan_state.h"
#include "dbformat/hash.h"

namespace {

void check(const std::string& bytes) {
  auto state = vantry::DecodeScanState(bytes);
  if (state.ok() && vantry::EncodeScanState(*state) != bytes) std::abort();
}

std::string sealed(const std::string& body) {
  auto sum = vantry::Md5Of(body);
  return body + std::string(reinterpret_cast<const char*>(sum.data()), sum.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  check(input);
  check(sealed(input));
  std::string head("VSCANST\0", 8);
  for (int i = 0; i < 8; ++i) head.push_back(char(i == 0 ? vantry::kScanStateVersion : 0));
  check(sealed(head + input));
  return 0;
}
