// The resume file's encoding: exact round trips, and every malformed file refused.
#include <gtest/gtest.h>

#include "admin/scan/scan_state.h"
#include "support/db_writer.h"

namespace vantry {
namespace {

// The fields of the format, for building files the encoder would never write.
std::string u64(uint64_t v) { return test::LittleEndian64(v); }
std::string bytes(const std::string& b) { return u64(b.size()) + b; }
std::string sealed(const std::string& body) { return body + test::Md5Bytes(body); }
// Magic, version and the database the state belongs to.
const std::string kHead = std::string("VSCANST\0", 8) + u64(kScanStateVersion) + bytes("/db") +
                          bytes("chunk-000000.000000") + bytes(std::string(128, '\x07'));

std::string describe(const scanState& st) {
  std::string out = st.Origin.DatabasePath + "|" + st.Origin.FirstChunkName + "|" + st.Origin.FirstChunkHeader + "|" +
                    st.ChunkName + "|";
  for (size_t i = 0; i < st.Streams.Size(); ++i) {
    const auto& e = st.Streams.At(i);
    const StreamScan& s = e.value;
    out += std::string(e.Name()) + ":" + std::to_string(s.smallestEventNumber) + "," + std::to_string(s.cannotTruncate) +
           "," + std::to_string(s.hasBrokenLinks) + "," + std::to_string(s.safeTruncatePos) + "," +
           std::to_string(s.savedSpace) + ";";
  }
  return out;
}

TEST(ScanState, RoundTripsNamesOfAnyBytesAndEmptyMaps) {
  scanState empty;
  auto back = DecodeScanState(EncodeScanState(empty));
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(describe(*back), "||||");

  scanState st;
  st.Origin = {"/var/lib/vantry/db", "chunk-000000.000001", std::string("\0\xff\r\n", 4) + std::string(124, 'h')};
  st.ChunkName = "chunk-000123.000000";
  st.Streams.Upsert(std::string("a\0b", 3)).value = {-1, 0, 0, true, false};
  st.Streams.Upsert("").value = {INT64_MIN, INT64_MAX, 7, false, true};
  st.Streams.Upsert("\xff\r\n,\"x\"").value = {5, 6, 300, true, true};
  std::string encoded = EncodeScanState(st);
  back = DecodeScanState(encoded);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(describe(*back), describe(st));
  EXPECT_EQ(EncodeScanState(*back), encoded);
}

TEST(ScanState, RefusesMalformedFiles) {
  const std::string good = EncodeScanState([] {
    scanState st;
    st.ChunkName = "c";
    st.Streams.Upsert("s").value = {1, 2, 3, false, true};
    return st;
  }());
  const std::string entry = bytes("s") + u64(1) + std::string(1, '\0');
  struct Case {
    const char* name;
    std::string file;
  };
  std::string flipped = good;
  test::FlipByte(flipped, 9);
  const Case cases[] = {
      {"empty", ""},
      {"flipped byte", flipped},
      {"cut short", good.substr(0, good.size() - 3)},
      {"checksum of nothing", sealed("")},
      {"other magic", sealed(std::string("VSCANSX\0", 8) + u64(kScanStateVersion) + bytes("c") + u64(0))},
      {"other version", sealed(std::string("VSCANST\0", 8) + u64(kScanStateVersion + 1) + bytes("c") + u64(0))},
      {"chunk name past the end", sealed(kHead + u64(1000))},
      {"origin cut short", sealed(std::string("VSCANST\0", 8) + u64(kScanStateVersion) + bytes("/db") + u64(50))},
      {"state without its origin (the previous version)",
       sealed(std::string("VSCANST\0", 8) + u64(kScanStateVersion - 1) + bytes("c") + u64(0))},
      {"count beyond the file", sealed(kHead + bytes("c") + u64(UINT64_MAX))},
      {"stream missing", sealed(kHead + bytes("c") + u64(2) + entry + entry.substr(0, 3) + std::string(14, '\0'))},
      {"name past the end", sealed(kHead + bytes("c") + u64(1) + u64(1ull << 40) + std::string(17, '\0'))},
      {"repeated stream", sealed(kHead + bytes("c") + u64(2) + entry + entry)},
      {"unknown flags", sealed(kHead + bytes("c") + u64(1) + bytes("s") + u64(1) + std::string(1, '\x04'))},
      {"broken links without their figures", sealed(kHead + bytes("c") + u64(1) + bytes("s") + u64(1) + "\x02")},
      {"trailing bytes", sealed(kHead + bytes("c") + u64(1) + entry + "x")},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeScanState(c.file).ok()) << c.name;
  // The builders above are right: the same shape without its fault decodes.
  EXPECT_TRUE(DecodeScanState(sealed(kHead + bytes("c") + u64(1) + entry)).ok());
}

}  // namespace
}  // namespace vantry
