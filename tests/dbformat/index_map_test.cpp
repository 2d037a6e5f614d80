// The index map reader over well-formed and malformed maps.
#include <gtest/gtest.h>

#include "base/hex.h"
#include "dbformat/byte_reader.h"
#include "dbformat/index_map.h"
#include "support/db_writer.h"

namespace vantry::dbformat {
namespace {

std::vector<std::string> entries(const std::string& text, std::string* error = nullptr) {
  MemoryFile file(text);
  IndexMapReader reader(file);
  std::vector<std::string> out;
  IndexMapEntry entry;
  while (reader.Next(entry)) {
    std::string line = std::to_string(entry.line) + ":";
    switch (entry.kind) {
      case IndexMapEntry::Kind::Checkpoints:
        line += "checkpoints " + std::to_string(entry.prepare) + " " + std::to_string(entry.commit);
        break;
      case IndexMapEntry::Kind::MalformedCheckpoints:
        line += "bad checkpoints [" + entry.text + "]";
        break;
      case IndexMapEntry::Kind::PTable:
        line += "ptable " + entry.ptable;
        break;
      case IndexMapEntry::Kind::MalformedPTable:
        line += "bad ptable [" + entry.text + "]";
        break;
    }
    out.push_back(line);
  }
  if (error) *error = reader.Error();
  return out;
}

using Lines = std::vector<std::string>;

TEST(IndexMap, Lines) {
  struct Case {
    const char* name;
    std::string text;
    Lines want;
  } cases[] = {
      {"version 2 skips line 4", test::IndexMapText(2, 100, 90, {{0, 0, "a"}, {1, 0, "b"}}),
       {"2:checkpoints 100 90", "4:ptable a", "5:ptable b"}},
      {"version 1 reads line 4 as a PTable", test::IndexMapText(1, 5, 6, {{0, 0, "a"}}),
       {"2:checkpoints 5 6", "3:ptable a"}},
      {"carriage returns dropped", test::IndexMapText(2, -1, -1, {{0, 0, "a"}}, "\r\n"),
       {"2:checkpoints -1 -1", "4:ptable a"}},
      {"not numbers count as 0", "h\nx\nabc/12x\n\n", {"2:checkpoints 0 0", "3:bad ptable []"}},
      {"extra parts ignored", "h\n2\n1/2/3\n\n0,0,p,extra\n", {"2:checkpoints 1 2", "4:ptable p"}},
      {"no slash", "h\n2\n12345\nx\n0,0,p\n", {"2:bad checkpoints [12345]", "4:ptable p"}},
      {"short PTable lines", "h\n2\n1/2\nx\n0,0\n\n0,0,q", {"2:checkpoints 1 2", "4:bad ptable [0,0]",
                                                           "5:bad ptable []", "6:ptable q"}},
      {"last line without line end", "h\n2\n1/2\nx\n0,0,p\r", {"2:checkpoints 1 2", "4:ptable p"}},
      {"only a hash", "0123", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(c.text), c.want) << c.name;
}

TEST(IndexMap, OverlongLineIsCut) {
  std::string name(kMaxIndexMapLine + 500, 'n');
  Lines got = entries("h\n2\n1/2\nx\n0,0," + name + "\r\n0,0,short\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "4:ptable " + name.substr(0, kMaxIndexMapLine - 4));
  EXPECT_EQ(got[2], "5:ptable short");
}

TEST(IndexMap, Hashes) {
  std::string text = test::IndexMapText(2, 1, 2, {{0, 0, "a"}});
  MemoryFile file(text);
  auto computed = ComputeIndexMapHash(file);
  ASSERT_TRUE(computed.ok());
  EXPECT_EQ(HexEncode(*computed), ReadIndexMapStoredHash(file));

  std::string upper = text;
  for (size_t i = 0; i < 32; ++i) upper[i] = char(std::toupper(upper[i]));
  MemoryFile upperFile(upper);
  EXPECT_EQ(ReadIndexMapStoredHash(upperFile), HexEncode(*computed));

  MemoryFile shortFile("abc");
  EXPECT_EQ(ReadIndexMapStoredHash(shortFile), "abc");
  EXPECT_EQ(HexEncode(*ComputeIndexMapHash(shortFile)), test::Md5Hex(""));
}

}  // namespace
}  // namespace vantry::dbformat
