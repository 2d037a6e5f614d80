// Walks the records of one chunk file: the framing (length prefix, body, length suffix) and the
// fields of prepare records. Each tool brings its own bound on the walk and its own handling of
// the records; the walker reports how the walk ended and never reads past the file or a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_reader.h"

namespace vantry::dbformat {

inline constexpr uint8_t kPrepareRecordType = 0;
// The event type of a linkTo event: its data is "<event number>@<stream>".
inline constexpr std::string_view kLinkToEventType = "$>";

struct PrepareRecord {
  int64_t fileOffset = 0;  // of the length prefix
  uint32_t length = 0;     // of the body
  uint8_t version = 0;
  // Version 0: 4 bytes, read as signed so that -1 (no previous event) stays -1; version 1:
  // signed 8 bytes; other versions carry none and count 0.
  int64_t previousEventNumber = 0;
  // The names and the data are good only while the visitor is handed the record.
  std::string_view stream;
  std::string_view eventType;
  uint32_t dataLength = 0;
  std::string_view data;        // filled only when the visitor asks for it
  // The data was asked for, but its length runs past the end of the record: data stays empty.
  // (With WalkOptions::readMetadataLength, which needs the data's end, the walk stops instead.)
  bool dataPastEnd = false;
  uint32_t metadataLength = 0;  // read only when WalkOptions::readMetadataLength is set

  int64_t SizeOnDisk() const { return int64_t(length) + 8; }
  // Wraps rather than overflows on a damaged field.
  int64_t EventNumber() const { return int64_t(uint64_t(previousEventNumber) + 1); }
  bool IsLinkTo() const { return eventType == kLinkToEventType; }
};

class RecordVisitor {
 public:
  virtual ~RecordVisitor() = default;
  // Asked once the data length is known (stream and event type are set): true has the walker
  // read the data into record.data, false leaves it unread. A damaged record may be asked twice.
  virtual bool WantData(const PrepareRecord& record) { return false; }
  virtual void Prepare(const PrepareRecord& record) = 0;
  // A record of another type, skipped whole.
  virtual void Other(int64_t fileOffset, uint8_t type, uint32_t length) {}
};

// The walk reads the record at file offset pos only while pos + 8 < limit.
struct WalkBound {
  int64_t limit;
  // The records that a completed chunk's footer counts: pos + 8 < dataSize + 128.
  static WalkBound DataSize(int64_t dataSize);
  // Anywhere in the chunk's data area: pos + 8 <= chunk size + 128.
  static WalkBound WholeChunk();
};

struct WalkOptions {
  WalkBound bound = WalkBound::WholeChunk();
  size_t bufferSize = 4096;  // at least 16 is used
  bool readMetadataLength = false;
  // Records end where the footer begins (128 bytes before the end of the file) rather than at
  // the end of the file: a chunk that ends right after its records, as a scavenged one does,
  // then never has its footer read as a record.
  bool beforeFooter = false;
};

enum class WalkEnd {
  EndOfRecords,    // a length prefix of 0
  Bound,           // the bound was reached
  LengthTooLarge,  // a length prefix above the chunk size
  ReadFailure,     // a record cut off by the end of the file, a bad 7-bit length, fields that run
                   // past the record's body, or a read error
};

struct WalkOutcome {
  WalkEnd end = WalkEnd::Bound;
  int64_t fileOffset = 0;  // where the walk stopped: the offset of the record it could not take
  uint32_t length = 0;     // the length prefix, for LengthTooLarge
  std::string error;       // for ReadFailure
  int64_t records = 0;     // records handed to the visitor (prepare and other)
};

WalkOutcome WalkRecords(platform::FileReader& file, const WalkOptions& options, RecordVisitor& visitor);

// The texts a tool reports for a walk that stopped on bad content (empty for a normal end):
// "[error] recordlen > 256MB, stopping scan of current chunk. ..." and, for a failed read,
// ReadFailureMessage filled with the record's offset.
std::string WalkErrorMessage(const WalkOutcome& outcome, const std::string& chunkPath);
// "[error] failed to read chunk, stopping scan of current chunk. this may indicate a corrupt
// chunk. pos = %d, chunk = %s. details: %s"
std::string ReadFailureMessage(int64_t fileOffset, const std::string& chunkPath, const std::string& details);

// The two halves of a linkTo event's data, split at the first "@"; nothing when there is none.
struct LinkTarget {
  std::string_view number;
  std::string_view stream;
};
std::optional<LinkTarget> SplitLinkTo(std::string_view data);

// A decimal signed 64-bit integer: an optional sign and digits, nothing else, in range.
std::optional<int64_t> ParseDecimalInt64(std::string_view text);

}  // namespace vantry::dbformat
