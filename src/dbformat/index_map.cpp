#include "dbformat/index_map.h"

#include <algorithm>

#include "base/strings.h"
#include "dbformat/record_walker.h"

namespace vantry::dbformat {

namespace {
int64_t numberOrZero(std::string_view text) { return ParseDecimalInt64(text).value_or(0); }
}  // namespace

IndexMapReader::IndexMapReader(platform::FileReader& file) : reader_(file, 64 * 1024, 0) {}

bool IndexMapReader::readLine(std::string& line) {
  line.clear();
  bool any = false;
  bool cut = false;
  auto finish = [&] {
    if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxIndexMapLine) line.resize(kMaxIndexMapLine);
  };
  uint8_t byte;
  while (reader_.ReadByte(byte)) {
    any = true;
    if (byte == '\n') {
      finish();
      return true;
    }
    // One byte beyond the limit is kept so that a carriage return there can still be dropped.
    if (line.size() <= kMaxIndexMapLine)
      line.push_back(char(byte));
    else
      cut = true;
  }
  if (!reader_.AtEnd()) {
    error_ = reader_.Error();
    return false;
  }
  finish();
  return any;
}

bool IndexMapReader::Next(IndexMapEntry& entry) {
  std::string line;
  while (readLine(line)) {
    int64_t count = lineNumber_++;
    if (count == 0) continue;
    if (count == 1) {
      version_ = numberOrZero(line);
      continue;
    }
    if (count == 3 && version_ >= 2) continue;
    entry = IndexMapEntry{};
    entry.line = count;
    if (count == 2) {
      size_t slash = line.find('/');
      if (slash == std::string::npos) {
        entry.kind = IndexMapEntry::Kind::MalformedCheckpoints;
      } else {
        size_t end = line.find('/', slash + 1);
        entry.kind = IndexMapEntry::Kind::Checkpoints;
        entry.prepare = numberOrZero(std::string_view(line).substr(0, slash));
        entry.commit = numberOrZero(std::string_view(line).substr(
            slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1));
      }
    } else {
      std::vector<std::string> fields = Split(line, ",");
      if (fields.size() < 3) {
        entry.kind = IndexMapEntry::Kind::MalformedPTable;
      } else {
        entry.kind = IndexMapEntry::Kind::PTable;
        entry.ptable = fields[2];
      }
    }
    entry.text = std::move(line);
    return true;
  }
  return false;
}

std::string ReadIndexMapStoredHash(platform::FileReader& file) {
  char hashLine[32];
  auto got = file.ReadAt(0, hashLine, sizeof hashLine);
  size_t length = got.ok() ? *got : 0;
  return ToLower(std::string_view(hashLine, length));
}

Result<Md5Digest> ComputeIndexMapHash(platform::FileReader& file) {
  return HashFileRange(file, 32, file.Size() - 32);
}

}  // namespace vantry::dbformat
