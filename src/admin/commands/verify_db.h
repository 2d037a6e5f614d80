// admin verify_db: checks a database's checkpoints, chunk files and index files on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "base/ordered_workers.h"
#include "dbformat/chunk.h"
#include "dbformat/hash.h"
#include "platform/file_reader.h"

namespace vantry {

struct VerifyDBArguments {
  std::string DatabasePath;
  std::string IndexPath;
  bool SkipDbVerify = false;
  bool SkipIndexVerify = false;
  bool TreatWarningsAsErrors = false;
};

class VerifyDB : public LeafCommand {
 public:
  VerifyDB(Ui& console, const Config& config);
  ~VerifyDB() override;

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;

  // What is read from one chunk file; gathered on a worker thread, reported in order.
  struct ChunkScan {
    std::string openError;  // the file could not be opened: the run ends
    dbformat::ChunkHeader header;
    bool hashed = false;
    std::string hashError;  // the size or the hashed bytes could not be read: the run ends
    dbformat::TrailingHash hash;
  };
  struct PTableScan {
    std::string openError;
    std::string hashError;  // the run ends
    dbformat::TrailingHash hash;
  };
  static ChunkScan ScanChunk(const std::string& path, bool isLast, const std::atomic<bool>* cancel);
  static PTableScan ScanPTable(const std::string& indexPath, const std::string& name, const std::atomic<bool>* cancel);

  // The chunk that a checkpoint points into, for the check of the record that ends there: a
  // database directory's file or a store's object.
  class ChunkLengths {
   public:
    virtual ~ChunkLengths() = default;
    // False when there is no such chunk.
    virtual bool Open(const std::string& chunkName) = 0;
    // Four bytes at the file offset; bytes that cannot be read are 0.
    virtual uint32_t ReadU32At(int64_t offset) = 0;
  };

  // The whole run after the option checks; false when a fatal failure ended it.
  bool DoVerifyDB(const std::string& databasePath, const std::string& indexPath, bool verifyChunks, bool verifyIndex);
  int64_t FindLastChunkNumber(const std::string& databasePath);
  Result<int64_t> ReadCheckpoint(const std::string& path);
  void VerifyCheckpointIntegrity(const std::string& databasePath, const std::string& name, int64_t lastChunk);
  void VerifyCheckpointValid(const std::string& databasePath, const std::string& name, int64_t value,
                             int64_t lastChunk);
  // One checkpoint file's check from its value as read (or the failure to read it).
  void VerifyCheckpointValue(ChunkLengths& chunks, const std::string& name, const Result<int64_t>& value,
                             int64_t lastChunk);
  void VerifyCheckpointValid(ChunkLengths& chunks, const std::string& name, int64_t value, int64_t lastChunk);
  void VerifyChunks(const std::string& databasePath);
  // The chunk number expected after a chunk whose header ends at `end`.
  int64_t NextExpectedChunk(int64_t expected, int64_t end);
  // Reports one chunk file from its scan; returns its header's end number.
  int64_t VerifyChunkIntegrity(const std::string& path, int64_t expected, const ChunkScan& scan);
  void VerifyIndex(const std::string& indexPath, const std::string& databasePath, int64_t lastChunk);
  // The same checks over an index map in hand (null: it could not be had, for openError) and the
  // PTables' scans as another reader made them.
  void VerifyIndex(std::unique_ptr<platform::FileReader> indexMap, const std::string& openError,
                   const std::function<PTableScan(const std::string& name)>& scanPTable, ChunkLengths& chunks,
                   int64_t lastChunk);
  Status VerifyIndexMapChecksum(platform::FileReader& indexMap);
  void VerifyPTableChecksum(const std::string& name, const PTableScan& scan);

  void LogInfo(std::string_view text);
  void LogSuccess(std::string_view text);
  void LogWarning(std::string_view text);
  void LogError(std::string_view text);

  // For the checks of other sources that report the same way: one item a line, with its mark;
  // the counts; the log file, opened (false, with the error printed, when it cannot be) and closed.
  enum class Mark { Passed, Failed, Warning };
  void PrintItem(std::string_view name, Mark outcome);
  int64_t Errors() const { return errors_; }
  int64_t Warnings() const { return warnings_; }
  bool OpenLogFile();
  void CloseLogFile();

 private:
  class IndexLookahead;
  void print(std::string_view text);
  void mark(Mark m);
  bool stopped() const { return !fatal_.empty(); }
  OrderedWorkers& workers();
  // early: read ahead before the chunk checks, its scans left to threads that chunks leave idle.
  IndexLookahead& indexLookahead(const std::string& indexPath, bool early = false);
  void verifyIndex(IndexLookahead& index, ChunkLengths& chunks, int64_t lastChunk);

  int64_t errors_ = 0;
  int64_t warnings_ = 0;
  int logFd_ = -1;
  std::string fatal_;  // the failure that ended the run, written to the log as its last line
  // Hashing threads shared by the chunk and index checks for one run, and the index map read
  // ahead of its turn so that PTables are hashed while chunks still are.
  std::unique_ptr<OrderedWorkers> workers_;
  std::unique_ptr<IndexLookahead> index_;
  std::string readAheadIndexPath_;  // set when the index is checked after the chunks
};

}  // namespace vantry
