// admin db_stats: per-stream and per-event-type totals of a database's chunk files, as CSV files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/scan_report.h"
#include "cli/command.h"
#include "base/bounded_queue.h"
#include "admin/name_table.h"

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

class DBStats : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;

  // The queues that join the producer, the readers and the tallies of one scan.
  struct Queues;
  // What a reader hands on: its records sent to the tallies of their names' partitions.
  class Sender;

  // False when a failure was reported: the directory could not be listed (nothing is written
  // then), a chunk could not be opened or read to its end, a report could not be written, or the
  // scan was abandoned.
  bool ScanDatabase(Ui& ui, const std::string& databasePath, int64_t parallelism, int64_t bufferSize);
  void ProcessDB(Ui& ui, const std::string& databasePath, Queues& queues, int64_t parallelism, int64_t bufferSize);
  void ProcessChunk(Ui& ui, const std::string& chunkPath, Queues& queues, Sender& sender, int64_t bufferSize);
  // The tallies, one per partition of the names, each summed by a thread of its own; false when
  // the scan was abandoned before its end.
  bool ProcessStats(Ui& ui, Queues& queues);
  // Leaves the tables in name order, for reading only; false when a report could not be written
  // (each is reported).
  bool OutputReports(Ui& ui, const std::vector<StatTable*>& streams, const std::vector<StatTable*>& types,
                     size_t threads);
};

}  // namespace vantry
