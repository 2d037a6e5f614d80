#include "admin/commands/scan_broken_linktos.h"

#include <array>
#include <exception>
#include <filesystem>
#include <system_error>

#include "admin/scan_report.h"
#include "cli/error_list.h"
#include "cli/strings.h"
#include "dbformat/chunk.h"
#include "dbformat/path.h"
#include "dbformat/record_walker.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/files.h"

namespace vantry {

namespace {

constexpr const char* kStateFile = "scan_broken_linktos.state";
constexpr const char* kPartialSafeFile = "safe_truncate_before-incomplete.csv";
constexpr const char* kPartialSavedFile = "space_saved_after_truncation-incomplete.csv";
constexpr const char* kPartialNote =
    "please note that these results are partial and may not be optimal for truncation - complete results will be "
    "output once all chunks have been processed.\r\n";
constexpr const char* kSafeHeader = "stream,safe_truncate_before_event_number";
constexpr const char* kSavedHeader = "stream,space_saved_after_truncation_in_bytes";
constexpr int64_t kSaveEvery = 100;
constexpr const char* kStateDecodeError = "Error reading state from file";

std::string stateReadError() {
  return std::string("could not open file: ") + kStateFile +
         " for reading. please make sure you have permissions to read from the current directory";
}
std::string stateWriteError() {
  return std::string("could not open file: ") + kStateFile +
         " for writing. please make sure you have permissions to write to the current directory";
}

// Judges the records of one chunk in log order against what earlier records showed. Records are
// judged a few behind the walk, still in order: the stream table of a large database does not
// fit the processor's caches, so the memory of the next lookups is fetched meanwhile.
class LinkScan : public dbformat::RecordVisitor {
 public:
  explicit LinkScan(NameTable<StreamScan>& streams) : streams_(streams) {}

  // The data of every linkTo is read, since whether it still matters is known only later.
  bool WantData(const dbformat::PrepareRecord& rec) override { return rec.IsLinkTo(); }

  void Prepare(const dbformat::PrepareRecord& rec) override {
    if (rec.stream.size() + rec.data.size() > kPendingBytes) {
      Finish();
      judge(rec.stream, HashName(rec.stream), rec.EventNumber(), rec.IsLinkTo(), rec.data, rec.SizeOnDisk());
      return;
    }
    if (added_ - done_ == kDepth) judgeOldest();
    Pending& p = pending_[added_ % kDepth];
    p.stream.assign(rec.stream);
    p.hash = HashName(p.stream);
    p.eventNumber = rec.EventNumber();
    p.linkTo = rec.IsLinkTo();
    if (p.linkTo) p.data.assign(rec.data);
    p.sizeOnDisk = rec.SizeOnDisk();
    streams_.PrefetchSlot(p.hash);
    if (added_ - done_ >= kDepth / 2) streams_.PrefetchEntry(pending_[(added_ - kDepth / 2) % kDepth].hash);
    ++added_;
  }

  // Judges the records still pending.
  void Finish() {
    while (done_ < added_) judgeOldest();
  }

 private:
  struct Pending {
    std::string stream;
    uint64_t hash = 0;
    int64_t eventNumber = 0;
    bool linkTo = false;
    std::string data;
    int64_t sizeOnDisk = 0;
  };
  static constexpr size_t kDepth = 16;
  // Records with longer names and data skip the queue of pending records, so that it never holds
  // more than this.
  static constexpr size_t kPendingBytes = 1024;

  void judgeOldest() {
    const Pending& p = pending_[done_++ % kDepth];
    judge(p.stream, p.hash, p.eventNumber, p.linkTo, p.data, p.sizeOnDisk);
  }

  void judge(std::string_view stream, uint64_t hash, int64_t n, bool linkTo, std::string_view data,
             int64_t sizeOnDisk) {
    bool inserted = false;
    StreamScan& s = streams_.Upsert(stream, hash, &inserted).value;
    if (inserted || n < s.smallestEventNumber) s.smallestEventNumber = n;

    if (!linkTo) {
      if (!s.cannotTruncate && s.hasBrokenLinks) s.safeTruncatePos = n;
      s.cannotTruncate = true;
      return;
    }
    if (s.cannotTruncate) return;
    auto link = dbformat::SplitLinkTo(data);
    if (!link) {
      invalid(stream, n, "");
      s.cannotTruncate = true;
      return;
    }
    auto target = dbformat::ParseDecimalInt64(link->number);
    if (!target) {
      invalid(stream, n, "Could not parse linkTo event number from data. ");
      s.cannotTruncate = true;
      return;
    }
    const auto* referenced = streams_.Find(link->stream);
    if (referenced && *target >= referenced->value.smallestEventNumber) {
      s.cannotTruncate = true;
      return;
    }
    s.hasBrokenLinks = true;
    s.safeTruncatePos = int64_t(uint64_t(n) + 1);
    s.savedSpace += sizeOnDisk;
  }

  // Stream names are bytes and are written as they stand.
  static void invalid(std::string_view stream, int64_t n, const char* reason) {
    platform::WriteAll(platform::Stream::Out, "Invalid linkTo event at stream: " + std::string(stream) + ", event number: " +
                                                  std::to_string(n) + ". " + reason +
                                                  "Not truncating this stream from this point on.\n");
  }

  NameTable<StreamScan>& streams_;
  std::array<Pending, kDepth> pending_;
  size_t added_ = 0;  // records taken from the walk
  size_t done_ = 0;   // records judged
};

}  // namespace

ScanOrigin OriginOf(const std::string& databasePath, const std::vector<std::string>& chunkNames) {
  namespace fs = std::filesystem;
  ScanOrigin origin;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::path(databasePath), ec);
  if (ec) resolved = fs::absolute(fs::path(databasePath), ec).lexically_normal();
  origin.DatabasePath = ec ? dbformat::CleanPath(databasePath) : resolved.generic_string();
  if (chunkNames.empty()) return origin;
  origin.FirstChunkName = chunkNames.front();
  // A first chunk that cannot be read has an empty header here; the scan reports it.
  auto file = platform::FileReader::Open(dbformat::JoinPath(databasePath, origin.FirstChunkName));
  if (file.ok()) {
    std::string header(size_t(dbformat::kChunkHeaderSize), '\0');
    auto got = (*file)->ReadAt(0, header.data(), header.size());
    header.resize(got.ok() ? *got : 0);
    origin.FirstChunkHeader = std::move(header);
  }
  return origin;
}

Result<std::optional<scanState>> readState(const std::string& fileName) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(fileName, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Status::Error(stateReadError());
  if (!std::filesystem::exists(st)) return std::optional<scanState>();
  auto file = platform::FileReader::Open(fileName);
  if (!file.ok()) return Status::Error(stateReadError());
  // Something other than a regular file reads as empty, and so fails to decode.
  std::string bytes(size_t((*file)->Size()), '\0');
  auto got = (*file)->ReadAt(0, bytes.data(), bytes.size());
  if (!got.ok()) return Status::Error(stateReadError());
  bytes.resize(*got);
  auto state = DecodeScanState(bytes);
  if (!state.ok()) return Status::Error(kStateDecodeError);
  return std::optional<scanState>(std::move(*state));
}

Status writeState(const std::string& fileName, const scanState& state) {
  std::string bytes = EncodeScanState(state);
  namespace fs = std::filesystem;
  fs::path target(fileName);
  std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  auto file = platform::File::CreateUnique(dir, target.filename().string() + ".", 0644);
  if (!file.ok()) return Status::Error(stateWriteError());
  std::string tmp = file->Path();
  Status s = file->Write(bytes.data(), bytes.size());
  if (s.ok()) s = file->Sync();
  if (s.ok()) s = file->Close();
  if (s.ok()) s = platform::RenameReplacing(tmp, fileName);
  if (!s.ok()) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return Status::Error(
        Format("could not write file: %s. details: %s", fileName.c_str(), s.message().c_str()));
  }
  // The rename itself must reach the disk before the state counts as saved.
  (void)platform::SyncDirectory(dir);
  return Status::Ok();
}

std::string ScanBrokenLinkTos::Help() {
  return R"(
Usage: scan_broken_linktos [options]
  Does a full scan of an Vantry database's chunk files for broken linkTo events and outputs safe truncate before positions for streams containing these events.
  The safe truncate before positions are calculated by finding the first event in a stream that's not a broken linkTo i.e it may be either a valid linkTo event or a normal, non-linkTo, event.

  Before running this command, please ensure that you meet the following prerequisites so that the truncate positions that are output are correct and safe to use to truncate your streams:
  1) All chunk files must be present in the specified database path.
  2) All projections must be caught up and manually stopped to ensure that a checkpoint has been written.
  3) All clients reading from or writing to streams with linkTo events must be caught up.
  4) A scavenge has been run on your database, otherwise deleted events may still appear to exist.

Options:
  -databasepath               The path to the Vantry database directory on disk
  -readbuffersize             The buffer size, in bytes, used while reading chunk files (default: 4096. must be a power of 2 between 1024 and 1048576)
  -enableresume               Enable resume functionality which will save the current scan's state to disk after processing every 100 chunks (may consume a lot of memory)
)";
}

std::string ScanBrokenLinkTos::Synopsis() {
  return "Does a full scan of an Vantry database for broken linkTo events and outputs safe truncate before positions "
         "for streams containing these events";
}

int ScanBrokenLinkTos::Run(const std::vector<std::string>& args) {
  ScanBrokenLinkTosArguments a;
  FlagSet flags = NewFlagSet("scanbrokenlinktos");
  flags.String("databasepath", &a.DatabasePath, "");
  flags.Int64("readbuffersize", &a.ReadBufferSize, 4096);
  flags.Bool("enableresume", &a.EnableResume, false);
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (a.DatabasePath.empty()) errors.Add("databasepath is a required field");
  if (!IsValidReadBufferSize(a.ReadBufferSize)) errors.Add(kReadBufferSizeRule);
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }

  Status s;
  try {
    s = scanDatabase(ui_, a.DatabasePath, a.ReadBufferSize, a.EnableResume);
  } catch (const std::exception& e) {  // running out of memory on a database with very many streams
    s = Status::Error(Format("the scan stopped. details: %s", e.what()));
  }
  if (!s.ok()) {
    ui_.Error("[error] " + s.message());
    return 1;
  }
  return failed_ ? 1 : 0;
}

Status ScanBrokenLinkTos::scanDatabase(Ui& ui, const std::string& databasePath, int64_t bufferSize, bool resume) {
  ui.Warn(
      "Please ensure that you've followed the steps in the usage section of this command (vantry-cli admin "
      "scan_broken_linktos --help) otherwise the results may not be correct\n");
  scanState state;
  auto listed = processDB(ui, databasePath, bufferSize, resume, state);
  if (!listed.ok()) return listed.status();
  // Without a listing there are no results, and a saved state is kept for a run with the right path.
  if (!*listed) return Status::Ok();

  std::string stamp = FileTimeStamp();
  sortAndOutputCsv(ui, state, Figure::SafeTruncatePos, "\nWriting final results to:",
                   "safe_truncate_before-" + stamp + ".csv", kSafeHeader, false);
  sortAndOutputCsv(ui, state, Figure::SavedSpace, "Writing final results to:",
                   "space_saved_after_truncation-" + stamp + ".csv", kSavedHeader, true);
  deleteExtraFiles(ui);
  ui.Output("\nDone!");
  return Status::Ok();
}

Result<bool> ScanBrokenLinkTos::processDB(Ui& ui, const std::string& databasePath, int64_t bufferSize, bool resume,
                                          scanState& state) {
  auto names = dbformat::ListChunkFiles(databasePath);
  if (!names.ok()) {
    ui.Error(Format("[error] failed to list database directory. details: %s", names.message().c_str()));
    failed_ = true;
    return false;
  }
  state.Origin = OriginOf(databasePath, *names);
  bool reading = true;
  if (resume) {
    auto saved = readState(kStateFile);
    if (!saved.ok()) {
      if (saved.message() != kStateDecodeError) return saved.status();
      return Status::Error(Format("error reading state to resume scan: %s. please delete the file: %s to start the "
                                  "scan from the beginning",
                                  saved.message().c_str(), kStateFile));
    }
    if (saved->has_value()) {
      const ScanOrigin& other = (*saved)->Origin;
      if (other == state.Origin) {
        state = std::move(**saved);
        reading = false;
      } else if (other.DatabasePath != state.Origin.DatabasePath) {
        ui.Warn(Format("[warn] %s holds the state of a scan of %s, not of %s: it is ignored and the scan starts from "
                       "the first chunk",
                       kStateFile, other.DatabasePath.c_str(), state.Origin.DatabasePath.c_str()));
      } else {
        ui.Warn(Format("[warn] %s holds the state of a scan of another database at %s (its first chunk differs): it "
                       "is ignored and the scan starts from the first chunk",
                       kStateFile, state.Origin.DatabasePath.c_str()));
      }
    }
  }

  int64_t count = 0;
  for (const std::string& name : *names) {
    ++count;
    if (!reading) {
      ui.Output(Format("Skipping chunk: %s (already processed)", name.c_str()));
      if (name == state.ChunkName) reading = true;
      continue;
    }
    ui.Output(Format("Processing chunk: %s", name.c_str()));
    state.ChunkName = name;
    processChunk(ui, dbformat::JoinPath(databasePath, name), bufferSize, state);
    if (count % kSaveEvery == 0) {
      if (resume) {
        if (Status s = writeState(kStateFile, state); !s.ok()) return s;
      }
      writePartialResults(ui, state);
    }
  }
  return true;
}

void ScanBrokenLinkTos::processChunk(Ui& ui, const std::string& chunkPath, int64_t bufferSize, scanState& state) {
  auto file = platform::FileReader::Open(chunkPath);
  if (!file.ok()) {
    ui.Error(Format("[error] unable to open file. details: %s", file.message().c_str()));
    failed_ = true;
    return;
  }
  (*file)->AdviseSequential();
  LinkScan scan(state.Streams);
  dbformat::WalkOptions options;
  options.bound = dbformat::WalkBound::WholeChunk();
  options.beforeFooter = true;
  options.bufferSize = size_t(bufferSize);
  dbformat::WalkOutcome outcome = dbformat::WalkRecords(**file, options, scan);
  scan.Finish();
  std::string problem = dbformat::WalkErrorMessage(outcome, chunkPath);
  if (!problem.empty()) {
    ui.Error(problem);
    failed_ = true;
  }
}

void ScanBrokenLinkTos::sortAndOutputCsv(Ui& ui, const scanState& state, Figure which, const std::string& prefix,
                                         const std::string& fileName, const std::string& header, bool sort) {
  ui.Output(prefix + " " + fileName);
  std::vector<kv> rows;
  for (size_t i = 0; i < state.Streams.Size(); ++i) {
    const auto& e = state.Streams.At(i);
    if (!e.value.hasBrokenLinks) continue;
    rows.push_back({e.Name(), which == Figure::SafeTruncatePos ? e.value.safeTruncatePos : e.value.savedSpace});
  }
  if (sort) SortRows(rows);
  // A report that cannot be written is passed over, like the others.
  (void)WriteCsvFile(fileName, header, rows);
}

void ScanBrokenLinkTos::writePartialResults(Ui& ui, const scanState& state) {
  sortAndOutputCsv(ui, state, Figure::SafeTruncatePos, "Writing partial results to: ", kPartialSafeFile,
                   std::string(kPartialNote) + kSafeHeader, false);
  sortAndOutputCsv(ui, state, Figure::SavedSpace, "Writing partial results to: ", kPartialSavedFile,
                   std::string(kPartialNote) + kSavedHeader, true);
}

void ScanBrokenLinkTos::deleteExtraFiles(Ui& ui) {
  ui.Output("\nDeleting state file and partial results");
  for (const char* name : {kStateFile, kPartialSafeFile, kPartialSavedFile}) {
    std::error_code ec;
    std::filesystem::remove(name, ec);
  }
}

}  // namespace vantry
