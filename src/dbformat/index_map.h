// The index map: line 1 holds the MD5 of the file from offset 32, line 2 the version, line 3 the
// prepare and commit checkpoints as "prepare/commit", line 4 (version 2 and later) a line no tool
// reads, and every further line a PTable as "level,position,file name".
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "dbformat/byte_reader.h"
#include "dbformat/hash.h"
#include "platform/file_reader.h"

namespace vantry::dbformat {

inline constexpr const char* kIndexMapFileName = "indexmap";
// Longer lines are cut to this length; no file name or number comes near it.
inline constexpr size_t kMaxIndexMapLine = 64 * 1024;

struct IndexMapEntry {
  enum class Kind {
    Checkpoints,           // line 3: prepare and commit are set
    MalformedCheckpoints,  // line 3 without "/"
    PTable,                // a PTable line: ptable is its third field
    MalformedPTable,       // a PTable line with fewer than three fields
  };
  Kind kind = Kind::Checkpoints;
  int64_t line = 0;  // counted from 0
  int64_t prepare = 0;
  int64_t commit = 0;
  std::string ptable;
  std::string text;  // the line as read (without its line end)
};

// Reads the lines of an index map from its start. A line ends at a line feed, a carriage return
// before it is dropped, and a last line without a line feed counts when it is not empty. Numbers
// that do not parse as decimal integers count as 0.
class IndexMapReader {
 public:
  explicit IndexMapReader(platform::FileReader& file);
  // The next checkpoint or PTable line; false at the end of the file or on a read error.
  bool Next(IndexMapEntry& entry);
  int64_t Version() const { return version_; }
  // A read error's text; empty at a clean end.
  const std::string& Error() const { return error_; }

 private:
  bool readLine(std::string& line);

  BufferedReader reader_;
  int64_t lineNumber_ = 0;
  int64_t version_ = 0;
  std::string error_;
};

// The first 32 bytes as read (fewer when the file is shorter), lower-cased.
std::string ReadIndexMapStoredHash(platform::FileReader& file);
// MD5 of the file from offset 32 to its end.
Result<Md5Digest> ComputeIndexMapHash(platform::FileReader& file);

}  // namespace vantry::dbformat
