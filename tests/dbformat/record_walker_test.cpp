// The record walker over chunks built by the test database writer, intact and damaged.
#include <gtest/gtest.h>

#include "dbformat/byte_reader.h"
#include "dbformat/record_walker.h"
#include "support/db_writer.h"

namespace vantry::dbformat {
namespace {

using test::Prepare;

// Records every record it is handed, as text, and asks for the data of linkTo events.
class Collect : public RecordVisitor {
 public:
  bool WantData(const PrepareRecord& r) override { return r.IsLinkTo(); }
  void Prepare(const PrepareRecord& record) override {
    seen.push_back(std::to_string(record.fileOffset) + " v" + std::to_string(record.version) + " #" +
                   std::to_string(record.EventNumber()) + " " + std::string(record.stream) + " " +
                   std::string(record.eventType) + " d" + std::to_string(record.dataLength) + " m" +
                   std::to_string(record.metadataLength) + " s" + std::to_string(record.SizeOnDisk()) +
                   (record.data.empty() ? "" : " " + std::string(record.data)) +
                   (record.dataPastEnd ? " past the end" : ""));
  }
  void Other(int64_t offset, uint8_t type, uint32_t length) override {
    seen.push_back(std::to_string(offset) + " type" + std::to_string(type) + " L" + std::to_string(length));
  }
  std::vector<std::string> seen;
};

WalkOutcome walk(const std::string& chunk, Collect& c, WalkOptions options = {}) {
  MemoryFile file(chunk);
  return WalkRecords(file, options, c);
}

Prepare event(uint8_t version, int64_t previous, std::string stream, std::string type, std::string data = "",
              std::string metadata = "") {
  Prepare prepare;
  prepare.version = version;
  prepare.previousEventNumber = previous;
  prepare.stream = std::move(stream);
  prepare.eventType = std::move(type);
  prepare.data = std::move(data);
  prepare.metadata = std::move(metadata);
  return prepare;
}

TEST(RecordWalker, ReadsEveryVersionAndType) {
  Prepare v0 = event(0, -1, "orders", "created", "{}", "m");
  Prepare v1 = event(1, 41, "orders", "paid", "12345");
  Prepare v7 = event(7, 99, "audit", "seen");
  v7.trailer = "trailing bytes";
  Prepare link = test::LinkTo("$ce-orders", 2, 0, "orders");
  std::vector<std::string> records{test::PrepareRecord(v0), test::OtherRecord(1, 30), test::PrepareRecord(v1),
                                   test::PrepareRecord(v7), test::PrepareRecord(link)};
  std::string chunk = test::UncompletedChunk(0, 0, records);

  // The same walk through a buffer smaller than a record, one that ends mid-record, and a large one.
  for (size_t buffer : {16, 100, 1 << 20}) {
    Collect c;
    WalkOutcome out = walk(chunk, c, {WalkBound::WholeChunk(), buffer, true});
    EXPECT_EQ(out.end, WalkEnd::EndOfRecords) << buffer;
    EXPECT_EQ(out.records, 5);
    int64_t end = 128;
    for (const auto& r : records) end += int64_t(r.size());
    EXPECT_EQ(out.fileOffset, end);
    int64_t o1 = 128 + int64_t(records[0].size()), o2 = o1 + 38, o3 = o2 + int64_t(records[2].size());
    int64_t o4 = o3 + int64_t(records[3].size());
    EXPECT_EQ(c.seen, (std::vector<std::string>{
                          "128 v0 #0 orders created d2 m1 s" + std::to_string(records[0].size()),
                          std::to_string(o1) + " type1 L30",
                          std::to_string(o2) + " v1 #42 orders paid d5 m0 s" + std::to_string(records[2].size()),
                          std::to_string(o3) + " v7 #1 audit seen d0 m0 s" + std::to_string(records[3].size()),
                          std::to_string(o4) + " v1 #3 $ce-orders $> d8 m0 s" + std::to_string(records[4].size()) +
                              " 0@orders",
                      }))
        << buffer;
  }
}

TEST(RecordWalker, VersionZeroPreviousNumberIsSigned) {
  Collect c;
  walk(test::UncompletedChunk(0, 0, {test::PrepareRecord(event(0, -2, "s", "t"))}), c);
  ASSERT_EQ(c.seen.size(), 1u);
  EXPECT_NE(c.seen[0].find(" #-1 "), std::string::npos) << c.seen[0];
}

TEST(RecordWalker, LayoutOfVersionOneFields) {
  // Stream name of 3 bytes and event type of 2: the data length sits at body offset 79.
  std::string body = test::PrepareBody(event(1, 0, "abc", "xy", "12345"));
  EXPECT_EQ(body.substr(79, 4), test::LittleEndian32(5));
  EXPECT_EQ(body.substr(83, 5), "12345");
}

TEST(RecordWalker, Bounds) {
  std::string first = test::PrepareRecord(event(1, -1, "s", "t"));
  std::string body = test::OtherRecord(3, 10);
  std::string chunk = test::CompletedChunk(0, 0, {first, body, first});
  int64_t dataSize = int64_t(2 * first.size() + body.size());
  struct Case {
    WalkBound bound;
    int64_t records;
    WalkEnd end;
    bool beforeFooter = false;
  } cases[] = {
      // pos + 8 < dataSize + 128: every record, then the bound.
      {WalkBound::DataSize(dataSize), 3, WalkEnd::Bound},
      // A data size ending 8 bytes past the second record's start still takes it.
      {WalkBound::DataSize(int64_t(first.size()) + 9), 2, WalkEnd::Bound},
      {WalkBound::DataSize(int64_t(first.size()) + 8), 1, WalkEnd::Bound},
      {WalkBound::DataSize(0), 0, WalkEnd::Bound},
      // Without a bound from the footer the walk runs into the footer, whose first bytes hold
      // the flag and the data size: a length that runs past the end of the file.
      {WalkBound::WholeChunk(), 3, WalkEnd::ReadFailure},
      // Unless the records are taken to end where the footer begins.
      {WalkBound::WholeChunk(), 3, WalkEnd::Bound, true},
      {WalkBound::DataSize(dataSize + 100), 3, WalkEnd::Bound, true},
      {WalkBound::DataSize(int64_t(first.size()) + 9), 2, WalkEnd::Bound, true},
  };
  for (const auto& c : cases) {
    Collect v;
    WalkOutcome out = walk(chunk, v, {c.bound, 4096, false, c.beforeFooter});
    EXPECT_EQ(out.records, c.records) << c.bound.limit;
    EXPECT_EQ(out.end, c.end) << c.bound.limit;
  }
}

TEST(RecordWalker, FailureModes) {
  std::string first = test::PrepareRecord(event(1, -1, "orders", "created", "data"));
  std::string second = test::PrepareRecord(event(0, 5, "orders", "paid", "data"));
  int64_t at = 128 + int64_t(first.size());  // the damaged record
  std::string clean = test::UncompletedChunk(0, 0, {first, second, first});
  auto damaged = [&](const std::function<void(std::string&)>& edit) {
    std::string c = clean;
    edit(c);
    return c;
  };
  struct Case {
    const char* name;
    std::string chunk;
    WalkEnd end;
    int64_t offset;
    int64_t records;
    std::string error;
  } cases[] = {
      {"huge length", damaged([&](std::string& c) { test::SetHugeLength(c, at); }), WalkEnd::LengthTooLarge, at, 1, ""},
      {"chunk-size length is not too large",
       damaged([&](std::string& c) { test::BreakPrefix(c, at, 0x10000000); }), WalkEnd::ReadFailure, at, 1,
       "the record is cut off by the end of the file"},
      {"bad 7-bit length", damaged([&](std::string& c) { test::BreakSevenBitLength(c, at); }), WalkEnd::ReadFailure,
       at, 1, "Bad 7-bit integer format"},
      {"prefix too short for the fields", damaged([&](std::string& c) { test::BreakPrefix(c, at, 30); }),
       WalkEnd::ReadFailure, at, 1, "the prepare record's fields run past the end of its body"},
      {"stream name longer than the record",
       damaged([&](std::string& c) { c[size_t(at + 4 + 28)] = char(0x7F); }), WalkEnd::ReadFailure, at, 1,
       "the prepare record's fields run past the end of its body"},
      {"data length longer than the record",
       damaged([&](std::string& c) { test::PutU32(c, at + 4 + 28 + 7 + 40 + 5, 0xFFFFFFF0u); }),
       WalkEnd::ReadFailure, at, 1, "the prepare record's fields run past the end of its body"},
      {"record cut off", clean.substr(0, size_t(at) + 20), WalkEnd::ReadFailure, at, 1,
       "the record is cut off by the end of the file"},
      {"file ends inside a prefix", clean.substr(0, size_t(at) + 2), WalkEnd::ReadFailure, at, 1,
       "unexpected end of file"},
      {"file shorter than the header", clean.substr(0, 60), WalkEnd::ReadFailure, 128, 0, "unexpected end of file"},
      // The suffix is not part of the walk.
      {"broken suffix", damaged([&](std::string& c) { test::BreakSuffix(c, at, 7); }), WalkEnd::EndOfRecords,
       128 + int64_t(2 * first.size() + second.size()), 3, ""},
  };
  // Read field by field through a buffer smaller than a record, and from a buffer that holds it.
  for (size_t buffer : {64, 4096}) {
    for (const auto& c : cases) {
      Collect v;
      WalkOutcome out = walk(c.chunk, v, {WalkBound::WholeChunk(), buffer, true});
      EXPECT_EQ(out.end, c.end) << c.name << " " << buffer;
      EXPECT_EQ(out.fileOffset, c.offset) << c.name << " " << buffer;
      EXPECT_EQ(out.records, c.records) << c.name << " " << buffer;
      EXPECT_EQ(v.seen.size(), size_t(c.records)) << c.name << " " << buffer;
      EXPECT_EQ(out.error, c.error) << c.name << " " << buffer;
    }
  }
}

TEST(RecordWalker, MetadataLengthReadOnlyWhenAsked) {
  // A record whose body ends right after the data: reading the metadata length would overrun.
  std::string body = test::PrepareBody(event(1, -1, "s", "t", "d"));
  body.resize(body.size() - 4);
  std::string chunk = test::UncompletedChunk(0, 0, {test::FrameRecord(body)});
  Collect without, with;
  EXPECT_EQ(walk(chunk, without, {WalkBound::WholeChunk(), 4096, false}).end, WalkEnd::EndOfRecords);
  EXPECT_EQ(walk(chunk, with, {WalkBound::WholeChunk(), 4096, true}).end, WalkEnd::ReadFailure);
}

// Without the metadata length, the data length matters only for data asked for: a field that runs
// past the record is left unread on other records, and marks the record whose data was asked for.
TEST(RecordWalker, DataLengthPastTheRecordStopsOnlyWhatNeedsIt) {
  std::string normal = test::PrepareRecord(event(1, -1, "orders", "created", "data"));
  std::string link = test::PrepareRecord(test::LinkTo("$ce-orders", -1, 0, "orders"));
  std::string after = test::PrepareRecord(event(1, 0, "orders", "paid"));
  const int64_t dataLengthAt = 4 + 32 + 7 + 40 + 1 + 7;  // in a version 1 record of "orders"/"created"
  test::PutU32(normal, dataLengthAt, 0xFFFFFFF0u);
  test::PutU32(link, 4 + 32 + 1 + 10 + 40 + 1 + 2, uint32_t(link.size()));
  std::string chunk = test::UncompletedChunk(0, 0, {normal, link, after});
  for (size_t buffer : {64, 4096}) {
    Collect ch;
    WalkOutcome out = walk(chunk, ch, {WalkBound::WholeChunk(), buffer, false});
    EXPECT_EQ(out.end, WalkEnd::EndOfRecords);
    EXPECT_EQ(out.records, 3);
    ASSERT_EQ(ch.seen.size(), 3u);
    EXPECT_EQ(ch.seen[0], "128 v1 #0 orders created d4294967280 m0 s" + std::to_string(normal.size()));
    EXPECT_EQ(ch.seen[1].substr(ch.seen[1].find(" $")), " $ce-orders $> d" + std::to_string(link.size()) + " m0 s" +
                                                            std::to_string(link.size()) + " past the end");
    EXPECT_EQ(ch.seen[2].substr(ch.seen[2].find(" v")), " v1 #1 orders paid d0 m0 s" + std::to_string(after.size()));
  }
}

TEST(RecordWalker, ErrorMessages) {
  WalkOutcome huge{WalkEnd::LengthTooLarge, 4096, 268435457, "", 3};
  EXPECT_EQ(WalkErrorMessage(huge, "db/chunk-000000.000000"),
            "[error] recordlen > 256MB, stopping scan of current chunk. this may indicate a corrupt chunk. pos = 4096, "
            "recordlen = 268435457, chunk = db/chunk-000000.000000");
  WalkOutcome cut{WalkEnd::ReadFailure, 200, 0, "the record is cut off by the end of the file", 1};
  EXPECT_EQ(WalkErrorMessage(cut, "db/chunk-000001.000000"),
            "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt chunk. pos = 200, "
            "chunk = db/chunk-000001.000000. details: the record is cut off by the end of the file");
  EXPECT_EQ(WalkErrorMessage(WalkOutcome{WalkEnd::EndOfRecords, 0, 0, "", 0}, "x"), "");
}

TEST(LinkTo, SplitsAtFirstAt) {
  auto text = SplitLinkTo("5@orders@eu");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->number, "5");
  EXPECT_EQ(text->stream, "orders@eu");
  EXPECT_FALSE(SplitLinkTo("abc"));
}

}  // namespace
}  // namespace vantry::dbformat
