#include "admin/scan/link_scan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "admin/scan/name_order.h"
#include "admin/scan/parcels.h"
#include "admin/scan/scan_report.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "dbformat/record_walker.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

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
// Threads that order a large saved-space report.
constexpr size_t kSortThreads = 4;

std::string stateReadError() {
  return std::string("could not open file: ") + kStateFile +
         " for reading. please make sure you have permissions to read from the current directory";
}
std::string stateWriteError() {
  return std::string("could not open file: ") + kStateFile +
         " for writing. please make sure you have permissions to write to the current directory";
}

// The temporary file of a save: the state file's name, ".", the saving process's id, "-" and
// eight random characters, so that a later run can tell one whose save died with its process.
std::string savePrefix(const std::string& stateFileName) {
  return stateFileName + "." + std::to_string(platform::CurrentProcessId()) + "-";
}

bool madeOf(std::string_view text, std::string_view characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// What a name in the working directory says of a save's temporary file: the process id it
// carries, 0 for the shape that earlier versions gave it (without one), -1 for any other name.
int64_t stateSaveProcess(std::string_view name) {
  constexpr std::string_view kRandom = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = std::string(kStateFile) + ".";
  if (!name.starts_with(prefix)) return -1;
  std::string_view rest = name.substr(prefix.size());
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return rest.size() == 8 && madeOf(rest, kRandom) ? 0 : -1;
  std::string_view digits = rest.substr(0, dash), random = rest.substr(dash + 1);
  if (digits.size() > 18 || !madeOf(digits, "0123456789") || random.size() != 8 || !madeOf(random, kRandom))
    return -1;
  int64_t pid = std::stoll(std::string(digits));
  return pid > 0 ? pid : -1;
}

// Removes the temporary files of saves that a killed run left in the working directory: files of
// this user whose process is no longer running. One line each; those of earlier versions, which
// carry no process id, are only named.
void removeDeadStateSaves(Ui& ui) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  if (auto entries = platform::ListDirectory("."); entries.ok()) {
    for (auto& e : *entries)
      if (e.kind == platform::EntryKind::File) names.push_back(std::move(e.name));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    int64_t pid = stateSaveProcess(name);
    if (pid == 0) {
      ui.Warn(Format("[warn] %s looks like the temporary file of a state save that did not finish, left by an "
                     "earlier version: remove it once no scan runs in this directory",
                     name.c_str()));
      continue;
    }
    if (pid < 0 || pid == platform::CurrentProcessId() || platform::ProcessIsRunning(pid) ||
        !platform::OwnedByCurrentUser(name))
      continue;
    std::error_code rec;
    fs::remove(platform::PathFromUtf8(name), rec);
    if (rec)
      ui.Error(Format("[error] failed to remove %s, a temporary state file left by process %lld. details: %s",
                      name.c_str(), static_cast<long long>(pid), rec.message().c_str()));
    else
      ui.Info(Format("removed %s, a temporary state file left by process %lld, which is no longer running",
                     name.c_str(), static_cast<long long>(pid)));
  }
}

// The records of the chunks, read on a thread of their own ahead of the scan and handed over in
// parcels, in log order: the walk and the judging of records go on side by side, and the judge
// gets each record with its stream's hash and its link already taken apart.
struct LinkRecord {
  uint64_t streamHash;
  int64_t eventNumber;
  int64_t sizeOnDisk;
  uint64_t targetHash;    // for a link
  int64_t targetNumber;   // for a link
  uint32_t streamLength;
  uint32_t targetLength;  // the referenced stream's name follows the record's stream name
  uint8_t kind;
};
constexpr uint8_t kNormalEvent = 0;
constexpr uint8_t kLink = 1;
constexpr uint8_t kLinkWithoutAt = 2;       // no "@" in the data
constexpr uint8_t kLinkWithoutNumber = 3;   // no decimal number before it
constexpr uint8_t kLinkPastEnd = 4;         // its data runs past the end of its record; targetNumber
                                            // holds the record's file offset

// A parcel of records, with what is to be said of its chunk when it is the chunk's last.
struct LinkParcel : Parcel {
  using Parcel::Parcel;
  bool chunkEnd = false;  // the last parcel of its chunk
  bool failed = false;    // with chunkEnd: the chunk could not be opened or read to its end
  std::string problem;    // with chunkEnd: what to report for the chunk, if anything
};

constexpr size_t kParcelBytes = 1u << 20;
constexpr size_t kParcels = 8;

// Reads the chunks and sends their records in parcels.
class ChunkReader : public dbformat::RecordVisitor {
 public:
  ChunkReader(ParcelQueue<LinkParcel>& out, ParcelQueue<LinkParcel>& pool)
      : out_(out), pool_(pool) {}

  bool WantData(const dbformat::PrepareRecord& rec) override { return rec.IsLinkTo(); }

  void Prepare(const dbformat::PrepareRecord& rec) override {
    LinkRecord record{HashName(rec.stream), rec.EventNumber(), rec.SizeOnDisk(), 0, 0, uint32_t(rec.stream.size()), 0,
                      kNormalEvent};
    std::string_view target;
    if (rec.IsLinkTo() && rec.dataPastEnd) {
      record.kind = kLinkPastEnd;
      record.targetNumber = rec.fileOffset;
    } else if (rec.IsLinkTo()) {
      auto link = dbformat::SplitLinkTo(rec.data);
      auto number = link ? dbformat::ParseDecimalInt64(link->number) : std::nullopt;
      if (!link) {
        record.kind = kLinkWithoutAt;
      } else if (!number) {
        record.kind = kLinkWithoutNumber;
      } else {
        record.kind = kLink;
        target = link->stream;
        record.targetHash = HashName(target);
        record.targetNumber = *number;
        record.targetLength = uint32_t(target.size());
      }
    }
    size_t bytes = sizeof record + PaddedSize(rec.stream.size() + target.size());
    if (!room(bytes)) return;
    char* at = parcel_->bytes.data() + parcel_->used;
    std::memcpy(at, &record, sizeof record);
    std::memcpy(at + sizeof record, rec.stream.data(), rec.stream.size());
    if (!target.empty()) std::memcpy(at + sizeof record + rec.stream.size(), target.data(), target.size());
    parcel_->used += bytes;
  }

  // Ends the chunk: its last parcel goes out with what is to be reported. False once the scan
  // has stopped taking parcels.
  bool EndChunk(bool failed, std::string problem) {
    if (!room(0)) return false;
    parcel_->chunkEnd = true;
    parcel_->failed = failed;
    parcel_->problem = std::move(problem);
    return out_.Push(std::move(parcel_));
  }

 private:
  bool room(size_t bytes) {
    return MakeRoom(parcel_, bytes, kParcelBytes, pool_, [&](std::unique_ptr<LinkParcel>& full) {
      return out_.Push(std::move(full));
    });
  }

  ParcelQueue<LinkParcel>& out_;
  ParcelQueue<LinkParcel>& pool_;
  std::unique_ptr<LinkParcel> parcel_;
};

// Reads one chunk on the reader's thread and hands its records to the scan; false once the scan
// no longer takes them.
bool readChunk(const std::string& chunkPath, int64_t bufferSize, ChunkReader& reader) {
  auto file = platform::FileReader::Open(chunkPath);
  if (!file.ok()) return reader.EndChunk(true, Format("[error] unable to open file. details: %s", file.message().c_str()));
  // The records end where the footer begins: a file too short to hold one has no place for them.
  if (auto footer = dbformat::ReadChunkFooter(**file); !footer.ok())
    return reader.EndChunk(true, dbformat::ReadFailureMessage(dbformat::kChunkHeaderSize, chunkPath, footer.message()));
  (*file)->AdviseSequential();
  dbformat::WalkOptions options;
  options.bound = dbformat::WalkBound::WholeChunk();
  options.beforeFooter = true;
  options.bufferSize = size_t(bufferSize);
  dbformat::WalkOutcome outcome = dbformat::WalkRecords(**file, options, reader);
  std::string problem = dbformat::WalkErrorMessage(outcome, chunkPath);
  bool failed = !problem.empty();
  return reader.EndChunk(failed, std::move(problem));
}

// Judges records in log order against what earlier records showed. Records are judged a few
// behind the one read, still in order: the stream table of a large database does not fit the
// processor's caches, so the memory of the next lookups is fetched meanwhile.
class LinkScan {
 public:
  LinkScan(Ui& ui, NameTable<StreamScan>& streams) : ui_(ui), streams_(streams) {}

  // The chunk whose records come next, as its path is shown in messages.
  void StartChunk(std::string path) { chunkPath_ = std::move(path); }
  // A link that had to be judged could not be read.
  bool Failed() const { return failed_; }

  void Judge(const LinkParcel& parcel) {
    auto look = [&](const char* at) {
      LinkRecord record;
      std::memcpy(&record, at, sizeof record);
      streams_.PrefetchSlot(record.streamHash);
      return sizeof record + PaddedSize(record.streamLength + record.targetLength);
    };
    // The slot fetched for a nearer record tells where its entry is.
    auto nearer = [&](const char* at) {
      LinkRecord record;
      std::memcpy(&record, at, sizeof record);
      streams_.PrefetchEntry(record.streamHash);
    };
    VisitBehind<16>(parcel, look, nearer, [&](const char* at) { judge(at); });
  }

 private:
  void judge(const char* at) {
    LinkRecord record;
    std::memcpy(&record, at, sizeof record);
    std::string_view stream(at + sizeof record, record.streamLength);
    int64_t eventNumber = record.eventNumber;
    bool inserted = false;
    StreamScan& seen = streams_.Upsert(stream, record.streamHash, &inserted).value;
    if (inserted || eventNumber < seen.smallestEventNumber) seen.smallestEventNumber = eventNumber;

    if (record.kind == kNormalEvent) {
      if (!seen.cannotTruncate && seen.hasBrokenLinks) seen.safeTruncatePos = eventNumber;
      seen.cannotTruncate = true;
      return;
    }
    if (seen.cannotTruncate) return;
    if (record.kind == kLinkWithoutAt) {
      invalid(stream, eventNumber, "");
      seen.cannotTruncate = true;
      return;
    }
    if (record.kind == kLinkWithoutNumber) {
      invalid(stream, eventNumber, "Could not parse linkTo event number from data. ");
      seen.cannotTruncate = true;
      return;
    }
    if (record.kind == kLinkPastEnd) {
      // Whether the link is broken cannot be told: the stream is not truncated from here on.
      ui_.Error("[error] failed to read the data of the linkTo event at stream: " + std::string(stream) +
                ", event number: " + std::to_string(eventNumber) + ". this may indicate a corrupt chunk. pos = " +
                std::to_string(record.targetNumber) + ", chunk = " + chunkPath_ +
                ". details: the data runs past the end of its record. Not truncating this stream from this point "
                "on.");
      seen.cannotTruncate = true;
      failed_ = true;
      return;
    }
    std::string_view target(at + sizeof record + record.streamLength, record.targetLength);
    const auto* referenced = streams_.Find(target, record.targetHash);
    if (referenced && record.targetNumber >= referenced->value.smallestEventNumber) {
      seen.cannotTruncate = true;
      return;
    }
    seen.hasBrokenLinks = true;
    seen.safeTruncatePos = int64_t(uint64_t(eventNumber) + 1);
    seen.savedSpace += record.sizeOnDisk;
  }

  // Stream names are bytes and are written as they stand.
  static void invalid(std::string_view stream, int64_t n, const char* reason) {
    platform::WriteAll(platform::Stream::Out, "Invalid linkTo event at stream: " + std::string(stream) + ", event number: " +
                                                  std::to_string(n) + ". " + reason +
                                                  "Not truncating this stream from this point on.\n");
  }

  Ui& ui_;
  NameTable<StreamScan>& streams_;
  std::string chunkPath_;
  bool failed_ = false;
};

// The chunk reader on a thread of its own, stopped on every way out of the scan's loop: its
// queues are closed and drained, then the thread is joined, before they go.
class ChunkReaderThread {
 public:
  ChunkReaderThread(const std::string& databasePath, const std::vector<std::string>& names,
                    const std::vector<bool>& read, int64_t bufferSize, ParcelQueue<LinkParcel>& parcels,
                    ParcelQueue<LinkParcel>& pool)
      : parcels_(parcels), pool_(pool), thread_([&, bufferSize] {
          try {
            ChunkReader chunks(parcels, pool);
            for (size_t i = 0; i < names.size(); ++i) {
              if (read[i] && !readChunk(path::join(databasePath, names[i]), bufferSize, chunks)) return;
            }
          } catch (...) {
            failure_ = std::current_exception();
            parcels.Close();
          }
        }) {}
  ChunkReaderThread(const ChunkReaderThread&) = delete;
  ChunkReaderThread& operator=(const ChunkReaderThread&) = delete;
  ~ChunkReaderThread() {
    parcels_.CloseAndDrain();
    pool_.CloseAndDrain();
  }

  // Once the reader has stopped handing on parcels: what it threw, if anything, thrown again.
  void RethrowFailure() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  ParcelQueue<LinkParcel>& parcels_;
  ParcelQueue<LinkParcel>& pool_;
  std::exception_ptr failure_;
  std::jthread thread_;  // last: started once everything it uses is there
};

}  // namespace

ScanOrigin OriginOf(const std::string& databasePath, const std::vector<std::string>& chunkNames) {
  ScanOrigin origin;
  // As the system keeps it (links followed; on Windows the letter case and long names as stored),
  // so that the same directory typed another way is the same database.
  auto resolved = platform::ResolvePath(databasePath);
  origin.DatabasePath = resolved.ok() ? platform::GenericUtf8FromPath(platform::PathFromUtf8(*resolved))
                                      : path::clean(databasePath);
  if (chunkNames.empty()) return origin;
  origin.FirstChunkName = chunkNames.front();
  // A first chunk that cannot be read has an empty header here; the scan reports it.
  auto file = platform::FileReader::Open(path::join(databasePath, origin.FirstChunkName));
  if (file.ok()) {
    std::string header(size_t(dbformat::kChunkHeaderSize), '\0');
    auto got = (*file)->ReadAt(0, header.data(), header.size());
    header.resize(got.ok() ? *got : 0);
    origin.FirstChunkHeader = std::move(header);
  }
  return origin;
}

Result<std::optional<scanState>> ReadScanState(const std::string& fileName) {
  auto st = platform::StatEntry(fileName, false);
  if (!st.ok()) return Status::Error(stateReadError());
  if (st->kind == platform::EntryKind::Missing) return std::optional<scanState>();
  auto file = platform::FileReader::Open(fileName);
  if (!file.ok()) return Status::Error(stateReadError());
  // Something other than a regular file reads as empty, and so fails to decode. The file is
  // decoded as it is read: the state of millions of streams is never held twice.
  bool readFailed = false;
  auto state = DecodeScanState(
      [&](uint64_t offset, char* dst, size_t count) {
        while (count > 0) {
          auto got = (*file)->ReadAt(int64_t(offset), dst, count);
          if (!got.ok()) readFailed = true;
          if (!got.ok() || *got == 0) return false;
          offset += *got;
          dst += *got;
          count -= *got;
        }
        return true;
      },
      uint64_t(std::max<int64_t>(0, (*file)->Size())));
  if (readFailed) return Status::Error(stateReadError());
  if (!state.ok()) return Status::Error(kStateDecodeError, StatusKind::Damaged);
  return std::optional<scanState>(std::move(*state));
}

Status WriteScanState(const std::string& fileName, const scanState& state) {
  namespace fs = std::filesystem;
  fs::path target = platform::PathFromUtf8(fileName);
  std::string dir = target.has_parent_path() ? platform::Utf8FromPath(target.parent_path()) : ".";
  auto file = platform::File::CreateUnique(dir, savePrefix(platform::Utf8FromPath(target.filename())), 0644);
  if (!file.ok()) return Status::Error(stateWriteError());
  std::string tmp = file->Path();
  // Written as it is encoded: the state of millions of streams is never held twice.
  Status status =
      EncodeScanState(state, [&](std::string_view piece) { return file->Write(piece.data(), piece.size()); });
  if (status.ok()) status = file->Sync();
  if (status.ok()) status = file->Close();
  if (status.ok()) status = platform::RenameReplacing(tmp, fileName);
  if (!status.ok()) {
    (void)platform::RemoveFile(tmp);
    return Status::Error(Format("could not write file: %s. details: %s", fileName.c_str(), status.message().c_str()));
  }
  // The rename itself must reach the disk before the state counts as saved.
  (void)platform::SyncDirectory(dir);
  return Status::Ok();
}

Status BrokenLinkScan::Run(const std::string& databasePath, int64_t bufferSize, bool resume) {
  try {
    ui_.Warn(
        "Please ensure that you've followed the steps in the usage section of this command (vantry-cli admin "
        "scan_broken_linktos --help) otherwise the results may not be correct\n");
    removeDeadStateSaves(ui_);
    scanState state;
    auto listed = scanChunks(databasePath, bufferSize, resume, state);
    if (!listed.ok()) return listed.status();
    // Without a listing there are no results, and a saved state is kept for a run with the right path.
    if (!*listed) return Status::Ok();

    const std::string stamp = FileTimeStamp();
    const bool safeWritten = writeResults(state, Figure::SafeTruncatePos, "\nWriting final results to:",
                                          "safe_truncate_before-" + stamp + ".csv", kSafeHeader, false, "final");
    const bool savedWritten = writeResults(state, Figure::SavedSpace, "Writing final results to:",
                                           "space_saved_after_truncation-" + stamp + ".csv", kSavedHeader, true,
                                           "final");
    // Without its final results the run is not done: what a later run can resume from stays.
    if (!safeWritten || !savedWritten)
      return Status::Error("the final results could not be written, so the state file and partial results are kept");
    deleteExtraFiles();
    ui_.Output("\nDone!");
    return Status::Ok();
  } catch (const std::exception& error) {  // running out of memory on a database with very many streams
    return Status::Error(Format("the scan stopped. details: %s", error.what()));
  }
}

Result<bool> BrokenLinkScan::resumeSaved(scanState& state) {
  auto saved = ReadScanState(kStateFile);
  if (!saved.ok()) {
    if (saved.status().kind() != StatusKind::Damaged) return saved.status();
    return Status::Error(Format("error reading state to resume scan: %s. please delete the file: %s to start the "
                                "scan from the beginning",
                                saved.message().c_str(), kStateFile));
  }
  if (!saved->has_value()) return false;
  const ScanOrigin& other = (*saved)->Origin;
  if (other == state.Origin) {
    state = std::move(**saved);
    return true;
  }
  if (other.DatabasePath != state.Origin.DatabasePath)
    ui_.Warn(Format("[warn] %s holds the state of a scan of %s, not of %s: it is ignored and the scan starts from "
                    "the first chunk",
                    kStateFile, other.DatabasePath.c_str(), state.Origin.DatabasePath.c_str()));
  else
    ui_.Warn(Format("[warn] %s holds the state of a scan of another database at %s (its first chunk differs): it "
                    "is ignored and the scan starts from the first chunk",
                    kStateFile, state.Origin.DatabasePath.c_str()));
  return false;
}

Result<bool> BrokenLinkScan::scanChunks(const std::string& databasePath, int64_t bufferSize, bool resume,
                                        scanState& state) {
  auto names = dbformat::ListChunkFiles(databasePath);
  if (!names.ok()) {
    ui_.Error(Format("[error] failed to list database directory. details: %s", names.message().c_str()));
    failed_ = true;
    return false;
  }
  state.Origin = OriginOf(databasePath, *names);
  bool resumed = false;
  if (resume) {
    auto taken = resumeSaved(state);
    if (!taken.ok()) return taken.status();
    resumed = *taken;
  }
  // Which chunks are read: with a resumed state, those after the one it names.
  std::vector<bool> read(names->size(), true);
  if (resumed) {
    bool past = false;
    for (size_t i = 0; i < names->size(); ++i) {
      read[i] = past;
      if ((*names)[i] == state.ChunkName) past = true;
    }
  }

  ParcelQueue<LinkParcel> parcels(kParcels - 1), pool(kParcels);
  for (size_t i = 0; i < kParcels; ++i) (void)pool.Push(std::make_unique<LinkParcel>(kParcelBytes));
  ChunkReaderThread reader(databasePath, *names, read, bufferSize, parcels, pool);

  LinkScan scan(ui_, state.Streams);
  int64_t count = 0;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    ++count;
    if (!read[i]) {
      ui_.Output(Format("Skipping chunk: %s (already processed)", name.c_str()));
      continue;
    }
    ui_.Output(Format("Processing chunk: %s", name.c_str()));
    state.ChunkName = name;
    scan.StartChunk(path::join(databasePath, name));
    for (;;) {
      auto parcel = parcels.Pop();
      if (!parcel) {
        reader.RethrowFailure();
        return Status::Error("the scan stopped: the chunk reader ended early");
      }
      scan.Judge(**parcel);
      const bool end = (*parcel)->chunkEnd;
      if (end && !(*parcel)->problem.empty()) ui_.Error((*parcel)->problem);
      if (end && (*parcel)->failed) failed_ = true;
      (*parcel)->used = 0;
      (*parcel)->chunkEnd = (*parcel)->failed = false;
      (*parcel)->problem.clear();
      if ((*parcel)->pooled) (void)pool.Push(std::move(*parcel));
      if (end) break;
    }
    if (count % kSaveEvery == 0) {
      if (resume) {
        if (Status saved = WriteScanState(kStateFile, state); !saved.ok()) return saved;
      }
      writePartialResults(state);
    }
  }
  if (scan.Failed()) failed_ = true;
  return true;
}

bool BrokenLinkScan::writeResults(const scanState& state, Figure which, const std::string& announcement,
                                  const std::string& fileName, const std::string& header, bool sort,
                                  const char* kind) {
  ui_.Output(announcement + " " + fileName);
  // The streams in the results, in the order they were first seen.
  std::vector<uint32_t> broken;
  for (size_t i = 0; i < state.Streams.Size(); ++i)
    if (state.Streams.At(i).value.hasBrokenLinks) broken.push_back(uint32_t(i));
  auto figure = [&](size_t row) {
    const StreamScan& stream = state.Streams.At(broken[row]).value;
    return which == Figure::SafeTruncatePos ? stream.safeTruncatePos : stream.savedSpace;
  };
  std::vector<size_t> rows;
  if (sort) {
    // Millions of rows are ordered on compact records rather than by comparing names through
    // the table.
    rows = OrderRowsByValue(
        broken.size(), kSortThreads, [&](size_t row) { return state.Streams.At(broken[row]).Name(); }, figure);
  }
  Status written = WriteCsvFile(fileName, header, broken.size(), [&](size_t i) {
    const size_t row = sort ? rows[i] : i;
    return CsvRow{state.Streams.At(broken[row]).Name(), figure(row)};
  });
  if (written.ok()) return true;
  ui_.Error(Format("[error] failed to write %s results to %s. details: %s", kind, fileName.c_str(),
                   written.message().c_str()));
  failed_ = true;
  return false;
}

void BrokenLinkScan::writePartialResults(const scanState& state) {
  // A partial report that cannot be written is reported, and the scan goes on.
  (void)writeResults(state, Figure::SafeTruncatePos, "Writing partial results to: ", kPartialSafeFile,
                     std::string(kPartialNote) + kSafeHeader, false, "partial");
  (void)writeResults(state, Figure::SavedSpace, "Writing partial results to: ", kPartialSavedFile,
                     std::string(kPartialNote) + kSavedHeader, true, "partial");
}

void BrokenLinkScan::deleteExtraFiles() {
  ui_.Output("\nDeleting state file and partial results");
  for (const char* name : {kStateFile, kPartialSafeFile, kPartialSavedFile}) (void)platform::RemoveFile(name);
}

}  // namespace vantry
