/*
 * Checks a database directory: its checkpoints, the continuity and MD5 hashes of its chunk files,
 * then the index map and the PTables it names. Run parses the options and DoVerifyDB runs the
 * stages in that order, each later one limited to the last chunk number found first. Slow hashing
 * happens on worker threads, which return plain scan results; the calling thread takes those
 * results in file order and does the printing, counting and logging. Ordinary findings raise
 * errors_ or warnings_ and the run goes on, while text in fatal_ ends it, so the callers test
 * stopped() before they use a result or start the next step. The index check also works through
 * ChunkLengths and a scan function, so it can run on sources other than a local directory.
 */
#include "admin/commands/verify_db.h"

#include <algorithm>
#include <deque>
#include <future>

#include "base/hex.h"
#include "base/ordered_workers.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "cli/error_list.h"
#include "cli/logger.h"
#include "cli/ui.h"
#include "dbformat/checkpoint.h"
#include "dbformat/index_map.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/log_file.h"

namespace vantry {

namespace {



constexpr const char* kLogFileName = "verify_db.error.log";
// Hashing is bound by the processor; more threads than this only contend for the disk.
constexpr int kMaxHashThreads = 8;
// A gap in the chunk numbers wider than this is reported as one range: beyond it the header is
// almost certainly garbage, and one line per number could run to billions of lines.
constexpr int64_t kMaxMissingChunksListed = 1000;

// Scans prepared this many per hashing thread ahead of the one being reported.
constexpr size_t kLookaheadPerThread = 2;

// At least one thread even if the core count comes back as 0, at most kMaxHashThreads: 4 cores
// give 4 threads, 32 cores give 8.
int hashThreads() { return std::clamp(platform::AvailableCores(), 1, kMaxHashThreads); }

long long ll(int64_t v) { return static_cast<long long>(v); }

// Bytes of a damaged file shown in a message: control and non-ASCII bytes escaped.
std::string printable(std::string_view bytes) {
  // The loop variable is unsigned so that bytes from 0x80 up fail the range test as large values
  // and format as two digits. A newline comes out as \x0a, which keeps a damaged hash on one line
  // of the log.
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F)
      out.push_back(char(c));
    else
      out += Format("\\x%02x", c);
  }
  return out;
}

// An index map line quoted in a message, cut short when long.
std::string quoteLine(const std::string& line) {
  // The limit counts bytes before quoting: a line of 100 bytes is shown whole, one of 101 loses
  // its last byte and gains the dots outside the quotes.
  constexpr size_t kShown = 100;
  if (line.size() <= kShown) return Quote(line);
  return Quote(line.substr(0, kShown)) + "...";
}

// Four bytes at the offset; bytes that cannot be read are 0.
uint32_t readU32At(platform::FileReader& file, int64_t offset) {
  uint8_t b[4] = {};
  (void)file.ReadAt(offset, b, sizeof b);
  return dbformat::LoadU32(b);
}

}  // namespace

// The index map's entries read ahead of their report, each PTable's scan asked for as its line is
// read; at most a window of entries is held.
class VerifyDB::IndexLookahead {
 public:
  // One line of the index map with its pending result. The future is left empty for the other
  // kinds of line, so get() may be called on PTable entries only, and once.
  struct Entry {
    dbformat::IndexMapEntry line;
    std::future<PTableScan> scan;  // for a PTable line
  };
  // Asked for the scan of a PTable; whenIdle: only by threads that nothing else needs.
  using ScanPTableOf = std::function<std::future<PTableScan>(const std::string& name, bool whenIdle)>;

  // file null: the index map could not be opened, for the reason openError gives.
  IndexLookahead(std::unique_ptr<platform::FileReader> file, std::string openError, ScanPTableOf scan,
                 size_t window, bool whenIdle)
      : scan_(std::move(scan)), window_(window), whenIdle_(whenIdle), file_(std::move(file)),
        openError_(std::move(openError)) {
    // Without a file no reader is made and nothing is queued. ReadError and Next use the reader,
    // so a caller has to test File() first.
    if (!file_) return;
    reader_ = std::make_unique<dbformat::IndexMapReader>(*file_);
    fill();
  }

  // Null when the index map could not be opened (OpenError says why).
  platform::FileReader* File() { return file_.get(); }
  const std::string& OpenError() const { return openError_; }
  const std::string& ReadError() const { return reader_->Error(); }

  // Hands out entries in the order of the file, and returns false at the end of the map or after a
  // read error; ReadError tells the two apart. It fills before taking, so the queue is empty only
  // when the reader has ended, and again afterwards, so that the next scans are under way while
  // the caller reports this one.
  bool Next(Entry& entry) {
    whenIdle_ = false;  // it is the index's turn now
    fill();
    if (pending_.empty()) return false;
    entry = std::move(pending_.front());
    pending_.pop_front();
    fill();
    return true;
  }

 private:
  void fill() {
    dbformat::IndexMapEntry line;
    // Once the reader has returned false it is not asked again. The window bounds both the entries
    // held in memory and the scans asked for ahead: with a window of 16, the 17th line is read
    // only after the first entry has been taken.
    while (!ended_ && pending_.size() < window_) {
      if (!reader_->Next(line)) {
        ended_ = true;
        break;
      }
      Entry entry{line, {}};
      if (line.kind == dbformat::IndexMapEntry::Kind::PTable) entry.scan = scan_(line.ptable, whenIdle_);
      pending_.push_back(std::move(entry));
    }
  }

  ScanPTableOf scan_;
  size_t window_;
  bool whenIdle_;
  std::unique_ptr<platform::FileReader> file_;
  std::string openError_;
  // Reads through *file_, so it is declared after it and therefore destroyed before it.
  std::unique_ptr<dbformat::IndexMapReader> reader_;
  std::deque<Entry> pending_;
  bool ended_ = false;
};

namespace {

// The chunk files of a database directory.
class LocalChunkLengths final : public VerifyDB::ChunkLengths {
 public:
  explicit LocalChunkLengths(std::string databasePath) : databasePath_(std::move(databasePath)) {}
  // ReadU32At dereferences the file opened here, so it may be called only after an Open that
  // returned true. Each successful Open replaces the file of the previous one.
  bool Open(const std::string& chunkName) override {
    auto file = platform::FileReader::Open(path::join(databasePath_, chunkName));
    if (!file.ok()) return false;
    file_ = std::move(*file);
    return true;
  }
  uint32_t ReadU32At(int64_t offset) override { return readU32At(*file_, offset); }

 private:
  std::string databasePath_;
  std::unique_ptr<platform::FileReader> file_;
};

}  // namespace

// Created on first use, so a run that hashes nothing starts no threads. Chunks and PTables share
// this one pool.
OrderedWorkers& VerifyDB::workers() {
  if (!workers_) workers_ = std::make_unique<OrderedWorkers>(hashThreads());
  return *workers_;
}

// Opens the index map once and keeps it in index_. A later call gets the same object, whatever its
// arguments, which is how VerifyIndex picks up the scans that VerifyChunks started early. A failed
// open is kept too, as a null file with its reason, and is reported only when the index's turn
// comes.
VerifyDB::IndexLookahead& VerifyDB::indexLookahead(const std::string& indexPath, bool early) {
  if (index_) return *index_;
  std::unique_ptr<platform::FileReader> file;
  std::string openError;
  auto opened = platform::FileReader::Open(path::join(indexPath, dbformat::kIndexMapFileName));
  if (opened.ok())
    file = std::move(*opened);
  else
    openError = opened.message();
  OrderedWorkers& pool = workers();
  // The job copies the path and name because it may run after this call has returned. The pool is
  // held by reference, so it must outlive index_; the cancel flag belongs to the pool and lets a
  // long hash be given up.
  auto scan = [indexPath, &pool](const std::string& name, bool whenIdle) {
    const std::atomic<bool>* cancel = pool.Cancelled();
    return pool.Submit([indexPath, name, cancel] { return ScanPTable(indexPath, name, cancel); }, whenIdle);
  };
  index_ = std::make_unique<IndexLookahead>(std::move(file), std::move(openError), scan,
                                            size_t(hashThreads()) * kLookaheadPerThread, early);
  return *index_;
}

VerifyDB::VerifyDB(Ui& console, const Config& config) : LeafCommand(console, config) {}
VerifyDB::~VerifyDB() = default;

std::string VerifyDB::Help() {
  return TrimSpace(R"(
Usage: verify_db [options]
  Verify the integrity of an Vantry database.
Options:
  -databasepath               The path to the Vantry database directory on disk
  -indexpath                  The path to the Vantry index directory on disk  (default: databasepath/index)
  -skipdbverify               Skip database verification (default: false)
  -skipindexverify            Skip index verification (default: false)
  -treatwarningsaserrors      Treat warnings as errors (default: false)

An output file called 'verify_db.error.log' will be written to the current working directory.
)");
}

std::string VerifyDB::Synopsis() { return "Verify the integrity of an Vantry database"; }

// Returns 1 for bad options, a log file that cannot be opened, a fatal failure or any counted
// error. Warnings alone give 0 unless -treatwarningsaserrors is set: two warnings and no errors
// return 0 without it and 1 with it.
int VerifyDB::Run(const std::vector<std::string>& args) {
  VerifyDBArguments arguments;
  FlagSet flags = NewFlagSet("verifydb");
  flags.String("databasepath", &arguments.DatabasePath, "");
  flags.String("indexpath", &arguments.IndexPath, "");
  flags.Bool("skipdbverify", &arguments.SkipDbVerify, false);
  flags.Bool("skipindexverify", &arguments.SkipIndexVerify, false);
  flags.Bool("treatwarningsaserrors", &arguments.TreatWarningsAsErrors, false);
  if (!ParseFlags(flags, args)) return 1;

  if (arguments.DatabasePath.empty()) {
    ErrorList list;
    list.Add("databasepath is a required field");
    ui_.Error(list.Text());
    return 1;
  }

  // The counters and the fatal text are members, so they are cleared here to keep one run's
  // findings out of the next run's exit code.
  errors_ = 0;
  warnings_ = 0;
  fatal_.clear();
  readAheadIndexPath_.clear();
  arguments.DatabasePath = platform::LocalDirectory(arguments.DatabasePath);
  if (!arguments.IndexPath.empty()) arguments.IndexPath = platform::LocalDirectory(arguments.IndexPath);
  // The default is built after DatabasePath has been converted, so it needs no conversion of its
  // own.
  if (arguments.IndexPath.empty()) arguments.IndexPath = path::join(arguments.DatabasePath, "index");
  if (!DoVerifyDB(arguments.DatabasePath, arguments.IndexPath, !arguments.SkipDbVerify, !arguments.SkipIndexVerify))
    return 1;

  if (arguments.TreatWarningsAsErrors && errors_ + warnings_ >= 1) return 1;
  return errors_ > 0 ? 1 : 0;
}

// Returns false only when the log file could not be opened or a fatal failure stopped the run.
// Findings, a directory without chunks included, still return true and reach the exit code through
// errors_. The checkpoints are checked even when both verifyChunks and verifyIndex are false.
bool VerifyDB::DoVerifyDB(const std::string& databasePath, const std::string& indexPath, bool verifyChunks,
                          bool verifyIndex) {
  if (!OpenLogFile()) return false;

  int64_t lastChunk = FindLastChunkNumber(databasePath);
  if (lastChunk != -1) {
    LogInfo("\nVerifying integrity of checkpoints\n");
    for (const char* name : {dbformat::kWriterCheckpoint, dbformat::kChaserCheckpoint, dbformat::kTruncateCheckpoint})
      VerifyCheckpointIntegrity(databasePath, name, lastChunk);
    // Only a non-empty path makes VerifyChunks start reading the index map, so a skipped index is
    // not read ahead. When the chunks are skipped, VerifyIndex opens the map itself.
    if (verifyIndex) readAheadIndexPath_ = indexPath;
    if (verifyChunks) VerifyChunks(databasePath);
    if (!stopped() && verifyIndex) VerifyIndex(indexPath, databasePath, lastChunk);
    if (!stopped())
      LogSuccess("\nVerification complete. Please check the verify_db.error.log file to see if there are any errors.\n");
  }

  // Work still queued or running is dropped: nothing is reported after a fatal failure.
  index_.reset();
  // Goes after index_, whose scan function refers to this pool.
  workers_.reset();
  // A fatal failure ends the run where it happened. Its text is the log file's last line, and the
  // console names it too: the reason (a file held by another process, a denied access) is not
  // left to be found in the file.
  if (stopped()) {
    platform::WriteAll(platform::Stream::Err, Colorize("[error] " + fatal_ + "\n", {31, true}));
    LogLine(fatal_);
  }
  CloseLogFile();
  return !stopped();
}

// Opens the log for appending, so the results of earlier runs stay in it, and directs LogLine to
// it until CloseLogFile.
bool VerifyDB::OpenLogFile() {
  auto log = platform::OpenAppendFile(kLogFileName);
  if (!log.ok()) {
    LogLine(Format("error opening file: %s", log.message().c_str()));
    return false;
  }
  logFd_ = *log;
  SetLogFd(logFd_);
  return true;
}

void VerifyDB::CloseLogFile() {
  if (logFd_ < 0) return;
  // The logger lets go of the descriptor before it is closed; otherwise a later line could be
  // written to a closed descriptor, or to another file that was given the same number.
  SetLogFd(-1);
  platform::CloseFd(logFd_);
  logFd_ = -1;
}

void VerifyDB::PrintItem(std::string_view name, Mark outcome) {
  print(name);
  mark(outcome);
}

// Returns -1, with an error counted, when the directory cannot be listed or holds no chunks;
// DoVerifyDB then skips every check. The number is taken from the name at the end of the list, so
// it relies on ListChunkFiles returning the names in ascending order.
int64_t VerifyDB::FindLastChunkNumber(const std::string& databasePath) {
  LogInfo("\nFinding last chunk number\n");
  auto names = dbformat::ListChunkFiles(databasePath);
  if (!names.ok()) {
    LogError(Format("Failed to list database directory. details: %s", names.message().c_str()));
    return -1;
  }
  if (names->empty()) {
    LogError(Format("No chunks found in: %s. Are you sure it's the correct path?", databasePath.c_str()));
    return -1;
  }
  int64_t last = dbformat::ChunkNumberFromName(names->back());
  print(Format("Last chunk number: %lld", ll(last)));
  mark(Mark::Passed);
  return last;
}

Result<int64_t> VerifyDB::ReadCheckpoint(const std::string& path) {
  auto value = dbformat::ReadCheckpointFile(path);
  if (!value.ok())
    return Status::Error(
        Format("failed to read checkpoint file: %s. details: %s", path.c_str(), value.message().c_str()));
  return *value;
}

void VerifyDB::VerifyCheckpointIntegrity(const std::string& databasePath, const std::string& name, int64_t lastChunk) {
  LocalChunkLengths chunks(databasePath);
  VerifyCheckpointValue(chunks, name, ReadCheckpoint(path::join(databasePath, name)), lastChunk);
}

// Takes the value already read, or the reason it could not be, so the same rules serve checkpoints
// that do not come from a local file. An unreadable checkpoint is a counted error, not a fatal
// one. A truncate checkpoint of -1 passes, and another value gives a warning.
void VerifyDB::VerifyCheckpointValue(ChunkLengths& chunks, const std::string& name, const Result<int64_t>& value,
                                     int64_t lastChunk) {
  if (!value.ok()) {
    print(Format("%s checkpoint", name.c_str()));
    mark(Mark::Failed);
    LogError(value.message());
    return;
  }
  if (name == dbformat::kTruncateCheckpoint) {
    // The server truncates the log back to this position when it next starts; it is never
    // checked against the chunks.
    print(Format("%s checkpoint", name.c_str()));
    if (*value == -1) {
      mark(Mark::Passed);
    } else {
      mark(Mark::Warning);
      LogWarning(Format("Truncate checkpoint is set to %lld. data will be truncated from the end of transaction log "
                        "up to this position when database starts up.",
                        ll(*value)));
    }
    return;
  }
  VerifyCheckpointValid(chunks, name, *value, lastChunk);
}

void VerifyDB::VerifyCheckpointValid(const std::string& databasePath, const std::string& name, int64_t value,
                                     int64_t lastChunk) {
  LocalChunkLengths chunks(databasePath);
  VerifyCheckpointValid(chunks, name, value, lastChunk);
}

void VerifyDB::VerifyCheckpointValid(ChunkLengths& chunks, const std::string& name, int64_t value, int64_t lastChunk) {
  print(Format("%s checkpoint", name.c_str()));
  dbformat::LogPosition pos = dbformat::SplitPosition(value);
  // The writer checkpoint has to lie in the last chunk, while the others may lag behind it. With
  // last chunk 5, a writer checkpoint in chunk 4 fails here, but a chaser or index map checkpoint
  // in chunk 4 goes on to the length check; one in chunk 6 fails below.
  if (name == dbformat::kWriterCheckpoint && pos.chunk != lastChunk) {
    mark(Mark::Failed);
    LogError(Format("It appears that the %s checkpoint is invalid. the checkpoint value: %lld is pointing to chunk "
                    "number: %lld which is not equal to the last chunk number: %lld",
                    name.c_str(), ll(value), ll(pos.chunk), ll(lastChunk)));
    return;
  }
  if (pos.chunk > lastChunk) {
    mark(Mark::Failed);
    LogError(Format("It appears that the %s checkpoint is invalid. the checkpoint value: %lld is pointing to chunk "
                    "number: %lld which is larger than the last chunk number: %lld",
                    name.c_str(), ll(value), ll(pos.chunk), ll(lastChunk)));
    return;
  }
  std::string chunkName = dbformat::ChunkFileName(pos.chunk);
  if (!chunks.Open(chunkName)) {
    mark(Mark::Warning);
    LogWarning(Format("Could not open chunk %s to verify integrity of %s checkpoint. this may mean that the checkpoint "
                      "is invalid or the chunk file is scavenged. verifying checkpoints in scavenged files is not "
                      "currently supported.",
                      chunkName.c_str(), name.c_str()));
    return;
  }
  // The record that ends at the checkpoint has its length suffix in the 4 bytes before it and
  // its length prefix L + 8 bytes before that.
  uint32_t suffix = chunks.ReadU32At(pos.offset + 124);
  int64_t prefixAt = pos.offset + 120 - int64_t(suffix);
  // A garbage suffix can point to before the start of the file: offset 1000 with suffix 5000 gives
  // -3880. The suffix was widened to 64 bits before the subtraction, so the result really goes
  // negative instead of wrapping round to a large offset.
  if (prefixAt < 0) {
    mark(Mark::Failed);
    LogError(Format("It appears that the %s checkpoint is invalid. checkpoint value: %lld / chunk number: %lld / chunk "
                    "offset: %lld. The last record has an invalid suffix length: %u",
                    name.c_str(), ll(value), ll(pos.chunk), ll(pos.FileOffset()), suffix));
    return;
  }
  uint32_t prefix = chunks.ReadU32At(prefixAt);
  if (prefix == suffix) {
    mark(Mark::Passed);
    return;
  }
  mark(Mark::Failed);
  LogError(Format("It appears that the %s checkpoint is invalid. checkpoint value: %lld / chunk number: %lld / chunk "
                  "offset: %lld. The prefix length: %u of the last record does not match its suffix length: %u",
                  name.c_str(), ll(value), ll(pos.chunk), ll(pos.FileOffset()), prefix, suffix));
}

// Runs on a worker thread, so it prints and counts nothing; whatever goes wrong is carried back in
// the scan for VerifyChunkIntegrity to report in turn. For the last chunk, hashed stays false and
// only the header is checked.
VerifyDB::ChunkScan VerifyDB::ScanChunk(const std::string& path, bool isLast, const std::atomic<bool>* cancel) {
  ChunkScan scan;
  auto file = platform::FileReader::Open(path);
  if (!file.ok()) {
    scan.openError = file.message();
    return scan;
  }
  scan.header = dbformat::ReadChunkHeader(**file);
  // The last chunk may still be written to: it carries no hash yet.
  if (isLast) return scan;
  (*file)->AdviseSequential();
  scan.hashed = true;
  auto hash = dbformat::CheckTrailingHash(**file, cancel);
  if (!hash.ok())
    scan.hashError = hash.message();
  else
    scan.hash = *hash;
  return scan;
}

void VerifyDB::VerifyChunks(const std::string& databasePath) {
  LogInfo("\nVerifying integrity of chunks\n");
  auto names = dbformat::ListChunkFiles(databasePath);
  if (!names.ok()) {
    LogError(Format("Failed to list database directory. details: %s", names.message().c_str()));
    return;
  }
  if (names->empty()) {
    LogError(Format("No chunks found in: %s. Are you sure it's the correct path?", databasePath.c_str()));
    return;
  }
  std::vector<std::string> paths;
  for (const auto& name : *names) paths.push_back(path::join(databasePath, name));
  // The list has to be in chunk order: its last name is taken as the chunk still being written,
  // and each chunk is compared with the number expected after the one before it.
  size_t count = paths.size();

  // Completed chunks are hashed on worker threads a few files ahead of the one being reported,
  // so the lines come out in exactly the order of a sequential run.
  OrderedWorkers& pool = workers();
  const std::atomic<bool>* cancel = pool.Cancelled();
  std::deque<std::future<ChunkScan>> ahead;
  size_t submitted = 0;
  size_t window = size_t(hashThreads()) * kLookaheadPerThread;
  int64_t expected = 0;
  for (size_t i = 0; i < count; ++i) {
    // Keeps up to window chunks in flight. With 4 threads the window is 8: the first pass queues
    // chunks 0 to 7, the second adds chunk 8. The window is at least 2, so chunk i has been queued
    // by now and its future is the front of the deque.
    while (submitted < count && submitted < i + window) {
      std::string path = paths[submitted];
      bool isLast = submitted == count - 1;
      ahead.push_back(pool.Submit([path, isLast, cancel] { return ScanChunk(path, isLast, cancel); }));
      ++submitted;
    }
    // The index map is read ahead once the first chunks are queued, so that its PTables go to
    // threads that the chunks leave idle rather than before them.
    if (i == 0 && !readAheadIndexPath_.empty()) (void)indexLookahead(readAheadIndexPath_, true);
    ChunkScan scan = ahead.front().get();
    ahead.pop_front();
    int64_t end = VerifyChunkIntegrity(paths[i], expected, scan);
    // After a fatal failure the returned end number is only a placeholder 0 and must not reach
    // NextExpectedChunk.
    if (stopped()) return;
    expected = NextExpectedChunk(expected, end);
  }
}

// The expected number has to grow with each chunk, even if a header claims an end before it.
// Expected 4 with a chunk ending at 6, as when one file covers several numbers, gives 7; expected
// 4 with an end of 2 warns and gives 5.
int64_t VerifyDB::NextExpectedChunk(int64_t expected, int64_t end) {
  if (end + 1 >= expected + 1) return end + 1;
  LogWarning(Format("Next expected chunk number lower bound violated, adjusting next expected chunk number to: %lld.",
                    ll(expected + 1)));
  return expected + 1;
}

// Returns the end number from the header, which the caller uses to work out the next expected
// chunk. A file that cannot be opened, or whose hash cannot be computed, is fatal; a wrong number,
// a gap or a hash mismatch is a counted error, and one chunk can collect several of these before
// its single mark is printed.
int64_t VerifyDB::VerifyChunkIntegrity(const std::string& path, int64_t expected, const ChunkScan& scan) {
  if (!scan.openError.empty()) {
    fatal_ = scan.openError;
    return 0;
  }
  std::string name = path::base(path);
  int64_t start = scan.header.startNumber;
  int64_t nameNumber = dbformat::ChunkNumberFromName(name);
  bool failed = false;
  if (start != nameNumber) {
    LogError(Format("The chunk: %s has unexpected chunk start number: %lld instead of %lld.", name.c_str(), ll(start),
                    ll(nameNumber)));
    failed = true;
  }
  if (expected != start) {
    LogError(Format("Chunk continuity error for chunk: %s. Expected chunk start number: %lld but found: %lld.",
                    name.c_str(), ll(expected), ll(start)));
    failed = true;
    if (start - expected > kMaxMissingChunksListed) {
      LogError(Format("It appears that the following chunks are missing: %lld to %lld.", ll(expected), ll(start - 1)));
    } else {
      // Changes only the local copy of expected. With 3 expected and 5 found it reports 3 and 4. A
      // chunk that starts below the expected number gets the continuity error alone, since the
      // loop then does not run.
      for (; expected < start; ++expected)
        LogError(Format("It appears that the following chunk is missing: %lld.", ll(expected)));
    }
  }
  if (scan.hashed) {
    if (!scan.hashError.empty()) {
      fatal_ = scan.hashError;
      return 0;
    }
    if (!scan.hash.Matches()) {
      LogError(Format("MD5 checksum error for chunk: %s. Expected checksum: %s Actual checksum: %s.", path.c_str(),
                      HexEncode(scan.hash.stored).c_str(), HexEncode(scan.hash.computed).c_str()));
      failed = true;
    }
  }
  print(name);
  mark(failed ? Mark::Failed : Mark::Passed);
  return scan.header.endNumber;
}

void VerifyDB::VerifyIndex(const std::string& indexPath, const std::string& databasePath, int64_t lastChunk) {
  LocalChunkLengths chunks(databasePath);
  verifyIndex(indexLookahead(indexPath), chunks, lastChunk);
}

void VerifyDB::VerifyIndex(std::unique_ptr<platform::FileReader> indexMap, const std::string& openError,
                           const std::function<PTableScan(const std::string& name)>& scanPTable, ChunkLengths& chunks,
                           int64_t lastChunk) {
  // The scans are deferred: each runs on the calling thread when verifyIndex calls get(), so
  // scanPTable is called one at a time in the order of the map, and a scan nobody asks for never
  // runs. It is captured by reference, which holds because index does not outlive this call.
  auto scan = [&scanPTable](const std::string& name, bool) {
    return std::async(std::launch::deferred, [&scanPTable, name] { return scanPTable(name); });
  };
  IndexLookahead index(std::move(indexMap), openError, scan, 1, false);
  verifyIndex(index, chunks, lastChunk);
}

// Shared by both VerifyIndex overloads. A map that cannot be opened is a warning, since a small
// database may have none yet; once it is open, a bad line is a counted error and the following
// lines are still checked.
void VerifyDB::verifyIndex(IndexLookahead& index, ChunkLengths& chunks, int64_t lastChunk) {
  LogInfo("\nVerifying integrity of index files\n");
  if (!index.File()) {
    LogWarning(Format("Failed to open indexmap file. Are you sure it's the correct index path? If you have less than "
                      "1M events in your database, then this is perfectly normal - no PTables have been dumped to "
                      "disk yet. details: %s.",
                      index.OpenError().c_str()));
    return;
  }
  // A checksum mismatch is reported; the lines are checked all the same.
  (void)VerifyIndexMapChecksum(*index.File());
  if (stopped()) return;

  IndexLookahead::Entry entry;
  while (!stopped() && index.Next(entry)) {
    const dbformat::IndexMapEntry& line = entry.line;
    auto malformed = [&](const char* expected) {
      // line.line counts from 0, so 1 is added for the message. The item is printed here because a
      // malformed line has no checkpoint or PTable name to show.
      print(Format("indexmap line %lld", ll(line.line + 1)));
      mark(Mark::Failed);
      LogError(Format("Malformed indexmap line %lld: %s. %s", ll(line.line + 1), quoteLine(line.text).c_str(), expected));
    };
    switch (line.kind) {
      case dbformat::IndexMapEntry::Kind::Checkpoints:
        VerifyCheckpointValid(chunks, "indexmap prepare", line.prepare, lastChunk);
        VerifyCheckpointValid(chunks, "indexmap commit", line.commit, lastChunk);
        break;
      case dbformat::IndexMapEntry::Kind::MalformedCheckpoints:
        malformed("Expected the prepare and commit checkpoints separated by \"/\".");
        break;
      case dbformat::IndexMapEntry::Kind::PTable:
        // Waits here until this PTable's hash is ready, even if later ones have finished, so that
        // the report keeps the order of the map.
        VerifyPTableChecksum(line.ptable, entry.scan.get());
        break;
      case dbformat::IndexMapEntry::Kind::MalformedPTable:
        malformed("Expected a PTable line with at least three comma-separated fields.");
        break;
    }
  }
  // Next returns false for a read error as well as for the end of the map; without this test, a
  // map that was cut off by a failed read would look fully checked.
  if (!stopped() && !index.ReadError().empty())
    LogError(Format("Failed to read indexmap file. details: %s", index.ReadError().c_str()));
}

// Compares the hash stored in the map, as text, with the hex form of the computed one. Failure to
// compute is fatal; a mismatch is counted and also returned as an error status, which verifyIndex
// ignores so that the lines still get checked.
Status VerifyDB::VerifyIndexMapChecksum(platform::FileReader& indexMap) {
  std::string stored = dbformat::ReadIndexMapStoredHash(indexMap);
  auto computed = dbformat::ComputeIndexMapHash(indexMap);
  if (!computed.ok()) {
    fatal_ = computed.message();
    return computed.status();
  }
  std::string actual = HexEncode(*computed);
  print("indexmap");
  if (stored == actual) {
    mark(Mark::Passed);
    return Status::Ok();
  }
  mark(Mark::Failed);
  std::string message = Format("MD5 checksum error for indexmap file. Expected checksum: %s Actual checksum: %s",
                               printable(stored).c_str(), actual.c_str());
  LogError(message);
  return Status::Error(message);
}

// Like ScanChunk it runs away from the reporting thread and only fills in a result. At most one of
// openError and hashError is set, and hash is meaningful only when both are empty.
VerifyDB::PTableScan VerifyDB::ScanPTable(const std::string& indexPath, const std::string& name,
                                          const std::atomic<bool>* cancel) {
  PTableScan scan;
  // PTable names come from the index map; only a plain file name in the index directory is opened.
  if (!IsPlainFileName(name, "/\\")) {
    scan.openError = "the name is not a file name in the index directory";
    return scan;
  }
  auto file = platform::FileReader::Open(path::join(indexPath, name));
  if (!file.ok()) {
    scan.openError = file.message();
    return scan;
  }
  (*file)->AdviseSequential();
  auto hash = dbformat::CheckTrailingHash(**file, cancel);
  if (!hash.ok())
    scan.hashError = hash.message();
  else
    scan.hash = *hash;
  return scan;
}

// A PTable that cannot be opened is a counted error and the run goes on to the next one, whereas
// one that opens but cannot be hashed to the end sets fatal_ and stops it.
void VerifyDB::VerifyPTableChecksum(const std::string& name, const PTableScan& scan) {
  print(name);
  if (!scan.openError.empty()) {
    mark(Mark::Failed);
    LogError(Format("Failed to open PTable file: %s. details: %s", name.c_str(), scan.openError.c_str()));
    return;
  }
  if (!scan.hashError.empty()) {
    fatal_ = scan.hashError;
    return;
  }
  if (scan.hash.Matches()) {
    mark(Mark::Passed);
    return;
  }
  mark(Mark::Failed);
  LogError(Format("MD5 checksum error for PTable: %s. Expected checksum: %s Actual checksum: %s.", name.c_str(),
                  HexEncode(scan.hash.stored).c_str(), HexEncode(scan.hash.computed).c_str()));
}

void VerifyDB::print(std::string_view text) { platform::WriteAll(platform::Stream::Out, text); }

// Ends the line that print began, so each item is printed first and marked once. The mark itself
// counts nothing; the exit code depends on the LogError or LogWarning that goes with it.
void VerifyDB::mark(Mark outcome) {
  switch (outcome) {
    case Mark::Passed:
      print(Colorize(" \u221a\n", {32, true}));
      break;
    case Mark::Failed:
      print(Colorize(" X\n", {31, true}));
      break;
    case Mark::Warning:
      print(Colorize(" ?\n", {33, true}));
      break;
  }
}

void VerifyDB::LogInfo(std::string_view text) { print(Colorize(text, {34, true})); }

void VerifyDB::LogSuccess(std::string_view text) { print(Colorize(text, {32, true})); }

void VerifyDB::LogWarning(std::string_view text) {
  ++warnings_;
  std::string line = "[warning] " + std::string(text) + "\n";
  platform::WriteAll(platform::Stream::Err, Colorize(line, {33, true}));
  LogLine(line);
}

// The count raised here is what makes Run return 1. The colour goes only to the console, and the
// log file gets the plain line.
void VerifyDB::LogError(std::string_view text) {
  ++errors_;
  std::string line = "[error] " + std::string(text) + "\n";
  platform::WriteAll(platform::Stream::Err, Colorize(line, {31, true}));
  LogLine(line);
}

}  // namespace vantry
