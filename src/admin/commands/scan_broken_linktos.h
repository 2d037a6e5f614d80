// admin scan_broken_linktos: finds streams that begin with linkTo events whose targets are gone
// and writes the safe truncate-before positions and the space truncating would free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/scan_state.h"
#include "cli/command.h"

namespace vantry {

struct ScanBrokenLinkTosArguments {
  std::string DatabasePath;
  int64_t ReadBufferSize = 4096;
  bool EnableResume = false;
};

class ScanBrokenLinkTos : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;

  std::string Help() override;
  std::string Synopsis() override;
  int Run(const std::vector<std::string>& args) override;

 private:
  // The steps return an error for a stop on the state file (the scan ends without results) and
  // for final results that could not be written (the state file and partial results stay).
  // Other failures are reported as they happen and noted in failed_.
  Status scanDatabase(Ui& ui, const std::string& databasePath, int64_t bufferSize, bool resume);
  // False when the database directory could not be listed: there is nothing to report then.
  Result<bool> processDB(Ui& ui, const std::string& databasePath, int64_t bufferSize, bool resume, scanState& state);
  enum class Figure { SafeTruncatePos, SavedSpace };
  // False when the file could not be written, which is reported as a failure to write the kind
  // ("final", "partial") of results.
  bool sortAndOutputCsv(Ui& ui, const scanState& state, Figure which, const std::string& prefix,
                        const std::string& fileName, const std::string& header, bool sort, const char* kind);
  void writePartialResults(Ui& ui, const scanState& state);
  void deleteExtraFiles(Ui& ui);

  bool failed_ = false;  // a failure was reported: the directory, a chunk or a link could not be read, or a
                         // report could not be written
};

// The database a scan of databasePath, whose chunk files are chunkNames, belongs to.
ScanOrigin OriginOf(const std::string& databasePath, const std::vector<std::string>& chunkNames);

// The resume file: no state when it does not exist; an error (the text the command stops with)
// when it cannot be read or decoded.
Result<std::optional<scanState>> readState(const std::string& fileName);
// Writes the whole state to a new file beside the old one, flushes it and renames it over the
// old one, so that the file on disk is always a complete state.
Status writeState(const std::string& fileName, const scanState& state);

}  // namespace vantry
