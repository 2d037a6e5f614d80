// Chunk names, positions, header and footer, checkpoints, 7-bit integers, paths and hashes.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/hex.h"
#include "dbformat/byte_reader.h"
#include "dbformat/checkpoint.h"
#include "dbformat/chunk.h"
#include "dbformat/hash.h"
#include "dbformat/record_walker.h"
#include "dbformat/seven_bit_int.h"
#include "support/db_writer.h"
#include "support/run_cli.h"

namespace vantry::dbformat {
namespace {

using test::MakeTempDir;

TEST(SevenBitInt, DecodesAndFails) {
  struct Case {
    std::string bytes;
    int64_t value;
    int count;
    const char* error;
    int64_t consumed;
  } cases[] = {
      {"\x05", 5, 1, nullptr, 1},
      {"\x7F", 127, 1, nullptr, 1},
      {"\x80\x01", 128, 2, nullptr, 2},
      {"\xAC\x02", 300, 2, nullptr, 2},
      {"\xFF\xFF\xFF\xFF\x7F", 34359738367, 5, nullptr, 5},
      {"\x05\x99", 5, 1, nullptr, 1},
      {"\xFF\xFF\xFF\xFF\xFF\x01", -1, -1, kSevenBitFormatError, 5},
      {"", -1, -1, kSevenBitReadError, 0},
      {"\x80\x80", -1, -1, kSevenBitReadError, 2},
  };
  for (const auto& c : cases) {
    MemoryFile file(c.bytes);
    BufferedReader reader(file, 16);
    auto r = Read7BitEncodedInt(reader);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(r->value, c.value);
      EXPECT_EQ(r->count, c.count);
    }
    EXPECT_EQ(reader.Position(), c.consumed);
  }
}

TEST(ChunkNames, PatternNumberAndFormat) {
  struct Case {
    const char* name;
    bool chunk;
    int64_t number;
  } cases[] = {
      {"chunk-000001.000002", true, 1},  {"chunk-123456.000000", true, 123456}, {"chunk-1.0", false, 0},
      {"chunk-000001.000002.tmp", false, 0}, {"chunk-00000a.000000", false, 0}, {"Chunk-000001.000000", false, 0},
      {"chunk-000001-000000", false, 0},     {"xchunk-000001.00000", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsChunkFileName(c.name), c.chunk) << c.name;
    if (c.chunk) {
      EXPECT_EQ(ChunkNumberFromName(c.name), c.number) << c.name;
    }
  }
  EXPECT_EQ(ChunkFileName(3), "chunk-000003.000000");
  EXPECT_EQ(ChunkFileName(1234567), "chunk-1234567.000000");
}

TEST(ChunkNames, ListingKeepsFilesInNameOrder) {
  std::string dir = MakeTempDir();
  for (const char* name : {"chunk-000001.000000", "chunk-000000.000001", "chunk-000000.000000", "chunk-1.0",
                           "chunk-000002.000000.tmp", "writer.chk"})
    test::WriteFile(dir + "/" + name, "x");
  std::filesystem::create_directory(dir + "/chunk-000003.000000");
  auto names = ListChunkFiles(dir);
  ASSERT_TRUE(names.ok()) << names.message();
  EXPECT_EQ(*names, (std::vector<std::string>{"chunk-000000.000000", "chunk-000000.000001", "chunk-000001.000000"}));

  auto missing = ListChunkFiles(dir + "/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "open " + dir + "/nothing: No such file or directory");
}

TEST(Positions, SplitTruncatesTowardZero) {
  struct Case {
    int64_t position, chunk, offset, fileOffset;
  } cases[] = {
      {268435455, 0, 268435455, 268435583}, {268435456, 1, 0, 128},   {536870912 + 4096, 2, 4096, 4224},
      {0, 0, 0, 128},                       {-1, 0, -1, 127},         {-268435457, -1, -1, 127},
  };
  for (const auto& c : cases) {
    LogPosition p = SplitPosition(c.position);
    EXPECT_EQ(p.chunk, c.chunk) << c.position;
    EXPECT_EQ(p.offset, c.offset) << c.position;
    EXPECT_EQ(p.FileOffset(), c.fileOffset) << c.position;
  }
}

TEST(ChunkFile, HeaderAndFooter) {
  std::string completed = test::CompletedChunk(4, 7, {test::OtherRecord(2, 10)});
  MemoryFile file(completed);
  ChunkHeader hash2 = ReadChunkHeader(file);
  EXPECT_EQ(hash2.startNumber, 4u);
  EXPECT_EQ(hash2.endNumber, 7u);
  auto footer = ReadChunkFooter(file);
  ASSERT_TRUE(footer.ok());
  EXPECT_TRUE(footer->Completed());
  EXPECT_EQ(footer->dataSize, 18u);
  EXPECT_FALSE(footer->HasInitialChecksum());
  EXPECT_EQ(HexEncode(footer->hash), test::Md5Hex(completed.substr(0, completed.size() - 16)));

  MemoryFile open(test::UncompletedChunk(5, 5, {}));
  footer = ReadChunkFooter(open);
  ASSERT_TRUE(footer.ok());
  EXPECT_FALSE(footer->Completed());
  EXPECT_TRUE(footer->HasInitialChecksum());

  // Too short for the numbers: they read as 0, as does a missing footer.
  MemoryFile tiny(completed.substr(0, 12));
  hash2 = ReadChunkHeader(tiny);
  EXPECT_EQ(hash2.startNumber, 4u);
  EXPECT_EQ(hash2.endNumber, 0u);
  MemoryFile shortFile(std::string(127, '\0'));
  footer = ReadChunkFooter(shortFile);
  ASSERT_FALSE(footer.ok());
  EXPECT_EQ(footer.message(), "the file is shorter than a chunk footer (127 bytes)");
}

TEST(Checkpoints, ValueAndShortFiles) {
  std::string dir = MakeTempDir();
  struct Case {
    std::string bytes;
    int64_t value;
  } cases[] = {
      {test::LittleEndian64(uint64_t(-1)), -1},
      {test::LittleEndian64(536870912 + 4096) + "ignored", 536870912 + 4096},
      {std::string("\x01\x02", 2), 0x0201},
      {"", 0},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir + "/writer.chk", c.bytes);
    auto v = ReadCheckpointFile(dir + "/writer.chk");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, c.value);
  }
  auto missing = ReadCheckpointFile(dir + "/chaser.chk");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "open " + dir + "/chaser.chk: No such file or directory");
}

TEST(Hashes, TrailingHash) {
  std::string ptable = test::PTableBytes(std::string(3000, 'p'));
  MemoryFile good(ptable);
  auto trailing = CheckTrailingHash(good);
  ASSERT_TRUE(trailing.ok());
  EXPECT_TRUE(trailing->Matches());

  test::FlipByte(ptable, 100);
  MemoryFile flipped(ptable);
  trailing = CheckTrailingHash(flipped);
  ASSERT_TRUE(trailing.ok());
  EXPECT_FALSE(trailing->Matches());

  // Shorter than a hash: nothing is hashed and the missing stored bytes are 0.
  MemoryFile tiny("abc");
  trailing = CheckTrailingHash(tiny);
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(HexEncode(trailing->computed), test::Md5Hex(""));
  EXPECT_EQ(HexEncode(trailing->stored), "61626300000000000000000000000000");
}

TEST(Decimal, ParsesSignedSixtyFourBit) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 0},         {"-1", -1}, {"+12", 12}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"1_000", std::nullopt},
      {" 1", std::nullopt}, {"0x10", std::nullopt}, {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalInt64(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace vantry::dbformat
