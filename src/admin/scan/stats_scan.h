// The engine of db_stats: every record of a database's chunk files summed per stream and per
// event type, on up to 16 reader threads and as many tallies, and written as eight CSV reports.
#pragma once

#include <cstdint>
#include <string>

#include "admin/scan/name_table.h"
#include "cli/ui.h"

namespace vantry {

// The four totals kept for every stream and every event type.
struct StatFigures {
  int64_t count = 0;
  int64_t dataSize = 0;
  int64_t metadataSize = 0;
  int64_t sizeOnDisk = 0;

  StatFigures& operator+=(const StatFigures& other) {
    count += other.count;
    dataSize += other.dataSize;
    metadataSize += other.metadataSize;
    sizeOnDisk += other.sizeOnDisk;
    return *this;
  }
};

using StatTable = NameTable<StatFigures>;

// Scans the chunk files of databasePath with `parallelism` readers (1 to 16) reading
// bufferSize bytes at a time, reporting through ui, and writes the reports into the current
// directory. False when a failure was reported: the directory could not be listed (nothing is
// written then), a chunk could not be opened or read to its end, a report could not be written,
// or the scan was abandoned.
bool ScanDatabaseStats(Ui& ui, const std::string& databasePath, int64_t parallelism, int64_t bufferSize);

}  // namespace vantry
