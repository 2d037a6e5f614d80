// Writes database files the way the server lays them out (chunk files with their header, records
// and footer, checkpoint files, an index map with its hash line, PTables with their trailing
// hash), and damages them in the ways readers must survive. Used by the tests and by the
// benchmark database generator; it depends on nothing from the code under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vantry::test {

inline constexpr int64_t kChunkSize = 268435456;

std::string LittleEndian32(uint32_t v);
std::string LittleEndian64(uint64_t v);
std::string Encode7BitInt(uint64_t value);
std::string Md5Bytes(const std::string& bytes);  // 16 raw bytes
std::string Md5Hex(const std::string& bytes);    // 32 lower-case digits
// n bytes drawn from the seed, none of them zero, so that no 16 of them read as a chunk's initial
// checksum.
std::string RandomBytes(size_t n, uint64_t seed);
// A chunk file of n random bytes that ends in the hash of the bytes before it, as a completed
// chunk does: enough for a store, which reads nothing but the footer's hash.
std::string RandomCompletedChunk(size_t n, uint64_t seed);
// A chunk file of n bytes (at least 512) with its header for the chunk number, one event of
// random data and its footer: completed with the hash, or still being written.
std::string RandomChunk(uint32_t number, size_t n, uint64_t seed, bool completed = true);

// One prepare record (type 0). Version 0 stores the previous event number in 4 bytes, version 1
// in 8, other versions not at all.
struct Prepare {
  uint8_t version = 1;
  int64_t previousEventNumber = -1;
  std::string stream = "stream";
  std::string eventType = "type";
  std::string data;
  std::string metadata;
  std::string trailer;  // bytes after the metadata, which readers skip
};

std::string PrepareBody(const Prepare& p);
// Length prefix, body, length suffix.
std::string FrameRecord(const std::string& body);
std::string PrepareRecord(const Prepare& p);
// A record of another type: the type byte and bodyLength - 1 further bytes.
std::string OtherRecord(uint8_t type, size_t bodyLength);
// A linkTo event ("$>") in stream, pointing at event number target of targetStream.
Prepare LinkTo(const std::string& stream, int64_t previousEventNumber, int64_t target, const std::string& targetStream);

// A chunk file: a 128-byte header, the records, zero padding and a 128-byte footer. Kept in
// memory, or streamed to a file when a path is given (large chunks for benchmarks).
class ChunkWriter {
 public:
  ChunkWriter(uint32_t startNumber, uint32_t endNumber, const std::string& path = "");
  explicit ChunkWriter(uint32_t number) : ChunkWriter(number, number) {}
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Appends one framed record; returns its file offset.
  int64_t Append(const std::string& record);
  int64_t AppendPrepare(const Prepare& p) { return Append(PrepareRecord(p)); }
  // Bytes of records written so far.
  int64_t DataSize() const { return dataSize_; }
  // The logical position just past the last record.
  int64_t EndPosition() const { return int64_t(start_) * kChunkSize + dataSize_; }

  // Pads the data area with zeros up to dataAreaSize bytes (nothing when it is smaller than the
  // records) and writes the footer: completed chunks get flag 1, the data size and the MD5 of
  // all preceding bytes; others flag 0, data size 0 and the initial (all-zero) checksum. Returns
  // the file's bytes in memory mode, an empty text when streaming.
  std::string Finish(bool completed, int64_t dataAreaSize = 0);

 private:
  void emit(const std::string& bytes);
  void emitZeros(int64_t n, bool hashed);

  uint32_t start_;
  int64_t dataSize_ = 0;
  std::string bytes_;
  std::FILE* file_ = nullptr;
  void* md5_;
};

// Convenience for small chunks kept in memory.
std::string CompletedChunk(uint32_t start, uint32_t end, const std::vector<std::string>& records);
std::string UncompletedChunk(uint32_t start, uint32_t end, const std::vector<std::string>& records);

// The index map's text: the hash line over everything after the first 32 bytes, then the lines.
std::string IndexMapText(const std::vector<std::string>& lines, const std::string& eol = "\n");
struct PTableEntry {
  int level = 0;
  int position = 0;
  std::string name;
};
// Version, "prepare/commit", (version 2 and later) the auto-merge level line, the PTable lines.
std::string IndexMapText(int version, int64_t prepare, int64_t commit, const std::vector<PTableEntry>& ptables,
                         const std::string& eol = "\n");
// PTable content followed by its MD5.
std::string PTableBytes(const std::string& content);

// A database directory and its index directory (created on construction).
class DbWriter {
 public:
  explicit DbWriter(std::string dir);
  const std::string& Dir() const { return dir_; }
  std::string IndexDir() const { return dir_ + "/index"; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // "chunk-%06d.%06d".
  static std::string ChunkName(uint32_t number, uint32_t version = 0);
  void WriteFile(const std::string& name, const std::string& bytes) const;
  void WriteChunk(uint32_t number, const std::string& bytes, uint32_t version = 0) const;
  void WriteCheckpoint(const std::string& name, int64_t value) const;
  void WriteCheckpoints(int64_t writer, int64_t chaser, int64_t truncate = -1) const;
  void WriteIndexMap(const std::string& text) const;
  void WritePTable(const std::string& name, const std::string& content) const;

 private:
  std::string dir_;
};

// Damage, on bytes in memory and on files.
void FlipByte(std::string& bytes, int64_t offset);
void PutU32(std::string& bytes, int64_t offset, uint32_t value);
// The length prefix or suffix of the record at recordOffset replaced by value.
void BreakPrefix(std::string& chunk, int64_t recordOffset, uint32_t value);
void BreakSuffix(std::string& chunk, int64_t recordOffset, uint32_t value);
// The stream name length of the prepare record at recordOffset made five bytes with bit 7 set.
void BreakSevenBitLength(std::string& chunk, int64_t recordOffset);
// A length prefix above 256 MiB (0x10000001).
void SetHugeLength(std::string& chunk, int64_t recordOffset);

void EditFile(const std::string& path, const std::function<void(std::string&)>& edit);
void CutFile(const std::string& path, int64_t size);
void FlipFileByte(const std::string& path, int64_t offset);

}  // namespace vantry::test
