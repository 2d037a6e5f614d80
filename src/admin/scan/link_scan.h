// The engine of scan_broken_linktos: the records of a database's chunk files judged in log order
// for streams that begin with linkTo events whose targets are gone, with the state of a scan
// saved every 100 chunks for a later run to resume from, and the safe truncate-before positions
// and the space truncating would free written as CSV reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/scan/scan_state.h"
#include "base/status.h"
#include "cli/ui.h"

namespace vantry {

class BrokenLinkScan {
 public:
  explicit BrokenLinkScan(Ui& ui) : ui_(ui) {}

  // Scans the chunk files of databasePath, reading bufferSize bytes at a time; with resume, from
  // the state a killed run saved. An error stops the scan: on the state file (no results), or for
  // final results that could not be written (the state file and partial results stay). Other
  // failures are reported as they happen and noted in Failed.
  Status Run(const std::string& databasePath, int64_t bufferSize, bool resume);
  // A failure was reported: the directory, a chunk or a link could not be read, or a report could
  // not be written.
  bool Failed() const { return failed_; }

 private:
  enum class Figure { SafeTruncatePos, SavedSpace };
  // False when the database directory could not be listed: there is nothing to report then.
  Result<bool> scanChunks(const std::string& databasePath, int64_t bufferSize, bool resume, scanState& state);
  // Takes the saved state in place of `state` when it is one of this database; false when the
  // scan starts from the first chunk.
  Result<bool> resumeSaved(scanState& state);
  // False when the file could not be written, which is reported as a failure to write the kind
  // ("final", "partial") of results.
  bool writeResults(const scanState& state, Figure which, const std::string& announcement,
                    const std::string& fileName, const std::string& header, bool sort, const char* kind);
  void writePartialResults(const scanState& state);
  void deleteExtraFiles();

  Ui& ui_;
  bool failed_ = false;
};

// The database a scan of databasePath, whose chunk files are chunkNames, belongs to.
ScanOrigin OriginOf(const std::string& databasePath, const std::vector<std::string>& chunkNames);

// The resume file: no state when it does not exist; an error (the text the command stops with)
// when it cannot be read, of kind Damaged when it cannot be decoded.
Result<std::optional<scanState>> ReadScanState(const std::string& fileName);
// Writes the whole state to a new file beside the old one, flushes it and renames it over the
// old one, so that the file on disk is always a complete state.
Status WriteScanState(const std::string& fileName, const scanState& state);

}  // namespace vantry
