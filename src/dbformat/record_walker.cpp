#include "dbformat/record_walker.h"

#include <algorithm>
#include <limits>

#include "base/strings.h"
#include "dbformat/byte_reader.h"
#include "dbformat/chunk.h"
#include "dbformat/seven_bit_int.h"

namespace vantry::dbformat {

namespace {

// Reads the fields of one record body, never beyond the length its prefix gives.
class BodyReader {
 public:
  BodyReader(BufferedReader& reader, int64_t length) : reader_(reader), left_(length) {}

  int64_t Left() const { return left_; }
  const std::string& Error() const { return error_; }

  bool Read(void* dst, size_t n) { return take(int64_t(n)) && (reader_.Read(dst, n) || fail(reader_.Error())); }
  bool Skip(int64_t n) { return take(n) && (reader_.Skip(n) || fail(reader_.Error())); }

  bool ReadString(std::string& out) {
    auto len = Read7BitEncodedInt(reader_);
    if (!len.ok()) return fail(len.message());
    if (!take(len->count) || !take(len->value)) return false;
    out.resize(size_t(len->value));
    return reader_.Read(out.data(), out.size()) || fail(reader_.Error());
  }
  bool ReadString(std::string& out, std::string_view& view) {
    if (!ReadString(out)) return false;
    view = out;
    return true;
  }

  bool ReadU32(uint32_t& v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    v = LoadU32(b);
    return true;
  }

 private:
  bool take(int64_t n) {
    if (n > left_) return fail("the prepare record's fields run past the end of its body");
    left_ -= n;
    return true;
  }
  bool fail(const std::string& e) {
    error_ = e;
    return false;
  }

  BufferedReader& reader_;
  int64_t left_;
  std::string error_;
};

// Where the fields of a prepare record read through the reader are kept while it is visited.
struct PrepareText {
  std::string stream, eventType, data;
};

// Reads the prepare fields after the type byte; the reader is left at the end of the body read so far.
bool readPrepare(BodyReader& body, RecordVisitor& visitor, bool readMetadataLength, PrepareRecord& rec,
                 PrepareText& text) {
  if (!body.Read(&rec.version, 1) || !body.Skip(22)) return false;
  rec.previousEventNumber = 0;
  if (rec.version == 0) {
    uint32_t value;
    if (!body.ReadU32(value)) return false;
    rec.previousEventNumber = int32_t(value);
  } else if (rec.version == 1) {
    uint8_t bytes[8];
    if (!body.Read(bytes, 8)) return false;
    rec.previousEventNumber = int64_t(LoadU64(bytes));
  }
  if (!body.ReadString(text.stream, rec.stream) || !body.Skip(40) || !body.ReadString(text.eventType, rec.eventType) ||
      !body.ReadU32(rec.dataLength))
    return false;
  rec.data = {};
  rec.dataPastEnd = false;
  rec.metadataLength = 0;
  const bool wantData = visitor.WantData(rec);
  // Without the data or the field after it, the data length is never used, and the record is
  // left by its length prefix whatever the field says.
  if (!wantData && !readMetadataLength) return true;
  if (rec.dataLength > body.Left()) {
    if (readMetadataLength) return body.Skip(rec.dataLength);  // reports the overrun
    rec.dataPastEnd = true;
    return true;
  }
  if (wantData) {
    text.data.resize(rec.dataLength);
    if (!body.Read(text.data.data(), text.data.size())) return false;
    rec.data = text.data;
  } else if (!body.Skip(rec.dataLength)) {
    return false;
  }
  return !readMetadataLength || body.ReadU32(rec.metadataLength);
}

// The prepare fields after the type byte of a body held whole in memory, read as readPrepare
// reads them, the names and the data left in place: nearly every record is read this way. False
// for anything readPrepare would refuse, which is then left to it to report.
bool readHeldPrepare(const uint8_t* body, size_t size, RecordVisitor& visitor, bool readMetadataLength,
                     PrepareRecord& rec) {
  size_t at = 0;
  auto take = [&](size_t n) {
    if (n > size - at) return false;
    at += n;
    return true;
  };
  auto text = [&](std::string_view& out) {
    uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
      if (shift == 35 || at == size) return false;
      const uint8_t b = body[at++];
      length |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    if (length > size - at) return false;
    out = {reinterpret_cast<const char*>(body + at), size_t(length)};
    at += size_t(length);
    return true;
  };
  auto u32 = [&](uint32_t& v) {
    if (!take(4)) return false;
    v = LoadU32(body + at - 4);
    return true;
  };
  if (!take(1)) return false;
  rec.version = body[0];
  if (!take(22)) return false;
  rec.previousEventNumber = 0;
  if (rec.version == 0) {
    uint32_t value;
    if (!u32(value)) return false;
    rec.previousEventNumber = int32_t(value);
  } else if (rec.version == 1) {
    if (!take(8)) return false;
    rec.previousEventNumber = int64_t(LoadU64(body + at - 8));
  }
  if (!text(rec.stream) || !take(40) || !text(rec.eventType) || !u32(rec.dataLength)) return false;
  rec.data = {};
  rec.dataPastEnd = false;
  rec.metadataLength = 0;
  const bool wantData = visitor.WantData(rec);
  if (!wantData && !readMetadataLength) return true;
  if (rec.dataLength > size - at) {
    if (readMetadataLength) return false;
    rec.dataPastEnd = true;
    return true;
  }
  if (wantData) rec.data = {reinterpret_cast<const char*>(body + at), rec.dataLength};
  at += rec.dataLength;
  return !readMetadataLength || u32(rec.metadataLength);
}

// Visits the record at the reader, whose offset and length rec holds, from the buffer when it
// fits there whole and reads as it should, and moves past it; false, with nothing consumed, for a
// record to be read field by field.
bool visitHeld(BufferedReader& reader, RecordVisitor& visitor, bool readMetadataLength, PrepareRecord& rec) {
  const size_t bytes = size_t(rec.length) + 4;  // the body and the length suffix
  const uint8_t* held = reader.Peek(bytes);
  if (!held) return false;
  if (held[0] != kPrepareRecordType) {
    visitor.Other(rec.fileOffset, held[0], rec.length);
  } else {
    if (!readHeldPrepare(held + 1, size_t(rec.length) - 1, visitor, readMetadataLength, rec)) return false;
    visitor.Prepare(rec);
  }
  reader.Advance(bytes);
  return true;
}

}  // namespace

WalkBound WalkBound::DataSize(int64_t dataSize) { return {dataSize + kChunkHeaderSize}; }
WalkBound WalkBound::WholeChunk() { return {kChunkSize + kChunkHeaderSize + 1}; }

WalkOutcome WalkRecords(platform::FileReader& file, const WalkOptions& options, RecordVisitor& visitor) {
  WalkOutcome out;
  BufferedReader reader(file, options.bufferSize, kChunkHeaderSize);
  PrepareRecord rec;
  PrepareText text;
  int64_t pos = kChunkHeaderSize;
  auto stop = [&](WalkEnd end, std::string error = {}) {
    out.end = end;
    out.fileOffset = pos;
    out.error = std::move(error);
    return out;
  };
  int64_t recordsEnd = options.beforeFooter ? file.Size() - kChunkFooterSize : file.Size();
  int64_t limit = options.beforeFooter ? std::min(options.bound.limit, recordsEnd + 1) : options.bound.limit;
  while (pos + 8 < limit) {
    uint8_t prefix[4];
    if (!reader.Read(prefix, 4)) return stop(WalkEnd::ReadFailure, reader.Error());
    uint32_t length = LoadU32(prefix);
    if (length == 0) return stop(WalkEnd::EndOfRecords);
    if (length > kChunkSize) {
      out.length = length;
      return stop(WalkEnd::LengthTooLarge);
    }
    if (pos + int64_t(length) + 8 > recordsEnd)
      return stop(WalkEnd::ReadFailure, recordsEnd == file.Size() ? "the record is cut off by the end of the file"
                                                                    : "the record runs into the chunk footer");

    // The whole record lies inside the file from here on, so the type byte and the final skip
    // cannot fail.
    rec.fileOffset = pos;
    rec.length = length;
    if (!visitHeld(reader, visitor, options.readMetadataLength, rec)) {
      uint8_t type = 0;
      if (!reader.ReadByte(type)) return stop(WalkEnd::ReadFailure, reader.Error());
      if (type != kPrepareRecordType) {
        visitor.Other(pos, type, length);
        if (!reader.Skip(int64_t(length) - 1 + 4)) return stop(WalkEnd::ReadFailure, reader.Error());
      } else {
        BodyReader body(reader, int64_t(length) - 1);
        if (!readPrepare(body, visitor, options.readMetadataLength, rec, text))
          return stop(WalkEnd::ReadFailure, body.Error());
        visitor.Prepare(rec);
        if (!reader.Skip(body.Left() + 4)) return stop(WalkEnd::ReadFailure, reader.Error());
      }
    }
    ++out.records;
    pos += int64_t(length) + 8;
  }
  return stop(WalkEnd::Bound);
}

std::string ReadFailureMessage(int64_t fileOffset, const std::string& chunkPath, const std::string& details) {
  return Format(
      "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt chunk. pos = %lld, "
      "chunk = %s. details: %s",
      static_cast<long long>(fileOffset), chunkPath.c_str(), details.c_str());
}

std::string WalkErrorMessage(const WalkOutcome& outcome, const std::string& chunkPath) {
  switch (outcome.end) {
    case WalkEnd::LengthTooLarge:
      return Format(
          "[error] recordlen > 256MB, stopping scan of current chunk. this may indicate a corrupt chunk. pos = %lld, "
          "recordlen = %u, chunk = %s",
          static_cast<long long>(outcome.fileOffset), outcome.length, chunkPath.c_str());
    case WalkEnd::ReadFailure:
      return ReadFailureMessage(outcome.fileOffset, chunkPath, outcome.error);
    default:
      return "";
  }
}

std::optional<LinkTarget> SplitLinkTo(std::string_view data) {
  size_t at = data.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  return LinkTarget{data.substr(0, at), data.substr(at + 1)};
}

std::optional<int64_t> ParseDecimalInt64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  size_t index = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    index = 1;
  }
  if (index == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; index < text.size(); ++index) {
    char c = text[index];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (value < (kMin + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace vantry::dbformat
