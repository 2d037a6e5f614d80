// admin db_stats: per-stream and per-event-type totals of a database's chunk files, as CSV files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/scan_report.h"
#include "cli/command.h"
#include "utils/bounded_queue.h"
#include "utils/name_table.h"

namespace vantry {

struct DBStatsArguments {
  std::string DatabasePath;
  int64_t ReadBufferSize = 4096;
  int64_t MaxParallelismDegree = 1;
};

// The four totals kept for every stream and every event type.
struct StatFigures {
  int64_t count = 0;
  int64_t dataSize = 0;
  int64_t metadataSize = 0;
  int64_t sizeOnDisk = 0;

  StatFigures& operator+=(const StatFigures& o) {
    count += o.count;
    dataSize += o.dataSize;
    metadataSize += o.metadataSize;
    sizeOnDisk += o.sizeOnDisk;
    return *this;
  }
};

using StatTable = NameTable<StatFigures>;

// The events of a run of records of one chunk, summed by a reader before it hands them on: the
// consumer adds batches, not single events, into its tallies, so that the readers share the
// per-record work.
struct EventBatch {
  StatTable streams;
  StatTable eventTypes;
  int64_t events = 0;

  bool Empty() const { return events == 0; }
  size_t MemoryUsed() const { return streams.MemoryUsed() + eventTypes.MemoryUsed(); }
  void Clear() {
    streams.Clear();
    eventTypes.Clear();
    events = 0;
  }
};

class DBStats : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;

  // The queues that join the producer, the readers and the consumer of one scan.
  struct Queues;

  // False when a failure was reported: the directory could not be listed (nothing is written
  // then), a chunk could not be opened or read to its end, or the scan was abandoned.
  bool ScanDatabase(Ui& ui, const std::string& databasePath, int64_t parallelism, int64_t bufferSize);
  void ProcessDB(Ui& ui, const std::string& databasePath, Queues& queues, int64_t parallelism, int64_t bufferSize);
  void ProcessChunk(Ui& ui, const std::string& chunkPath, Queues& queues, int64_t bufferSize);
  // False when the scan was abandoned before its end marker arrived.
  bool ProcessStats(Ui& ui, Queues& queues);
  // One report's rows in file order: a figure and the entry it belongs to, sixteen bytes a row,
  // so that several reports of a large database can be sorted at once.
  struct Row {
    int64_t value;
    uint32_t entry;
  };
  static std::vector<Row> SortedRows(const StatTable& tally, int64_t StatFigures::*figure);
  void OutputCsv(Ui& ui, const StatTable& tally, const std::vector<Row>& rows, const std::string& fileName,
                 const std::string& header);
};

}  // namespace vantry
