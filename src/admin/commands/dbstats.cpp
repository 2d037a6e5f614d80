#include "admin/commands/dbstats.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "admin/scan_report.h"
#include "cli/error_list.h"
#include "cli/strings.h"
#include "dbformat/chunk.h"
#include "dbformat/path.h"
#include "dbformat/record_walker.h"
#include "platform/file_reader.h"

namespace vantry {

namespace {

constexpr size_t kEventQueueCapacity = 100000;
// The batches in flight share this much memory: a reader hands its batch on when it holds its
// share, so that memory stays bounded however many streams a chunk holds, while a chunk of a
// database with a hundred thousand streams still goes over in one batch at four readers.
constexpr size_t kBatchMemory = 64u << 20;
constexpr size_t kMinBatchBytes = 4u << 20;

long long ll(int64_t v) { return static_cast<long long>(v); }

// The sums of one chunk's records, handed on in batches. Records are added a few behind the
// walk: the stream table of a large database does not fit the processor's caches, so the memory
// of the next lookups is fetched while the current one is done.
class ChunkTally : public dbformat::RecordVisitor {
 public:
  ChunkTally(DBStats::Queues& queues, std::unique_ptr<EventBatch> batch, size_t batchBytes)
      : queues_(queues), batch_(std::move(batch)), batchBytes_(batchBytes) {}

  void Prepare(const dbformat::PrepareRecord& rec) override;
  // Adds the records still pending and hands the last batch on, or back to the pool when it
  // holds nothing.
  void Finish();

 private:
  struct Pending {
    std::string stream;
    std::string eventType;
    uint64_t streamHash = 0;
    StatFigures figures;
  };
  static constexpr size_t kDepth = 16;
  // Longer names skip the queue of pending records, so that it never holds more than this.
  static constexpr size_t kPendingNames = 1024;

  void addOldest();
  void add(std::string_view stream, uint64_t streamHash, std::string_view eventType, const StatFigures& figures);

  DBStats::Queues& queues_;
  std::unique_ptr<EventBatch> batch_;  // none once the scan was abandoned
  size_t batchBytes_;
  std::array<Pending, kDepth> pending_;
  size_t added_ = 0;  // records taken from the walk
  size_t done_ = 0;   // records added into the batch
};

}  // namespace

struct DBStats::Queues {
  explicit Queues(size_t readers)
      : slots(readers), work(readers), pool(readers + 1), batchBytes(std::max(kMinBatchBytes, kBatchMemory / (readers + 1))) {}

  // Batches of summed events from the readers; a null batch is the end marker.
  BoundedQueue<std::unique_ptr<EventBatch>> events{kEventQueueCapacity};
  // One entry per running reader: the producer waits here while all readers are busy.
  BoundedQueue<int> slots;
  // Chunk paths for the reader threads.
  BoundedQueue<std::string> work;
  // Empty batches. One more than there are readers, so that the consumer always has one to add
  // while every reader fills its own: this, not the event queue, bounds the memory in flight.
  BoundedQueue<std::unique_ptr<EventBatch>> pool;
  const size_t batchBytes;  // a reader hands its batch on at this size

  // Abandons the scan: every waiting thread is released and every later wait returns at once.
  void Abandon(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (failure.empty()) failure = why;
    }
    events.CloseAndDrain();
    slots.Close();
    work.Close();
    pool.CloseAndDrain();
  }
  std::string Failure() {
    std::lock_guard<std::mutex> lock(m);
    return failure;
  }

  std::mutex m;
  std::string failure;
  // A failure was reported on the way (by any reader); the scan goes on but ends with exit code 1.
  std::atomic<bool> failed{false};
  // Set before the end marker when the directory could not be listed: nothing to report.
  std::atomic<bool> unlisted{false};
};

namespace {

void ChunkTally::Prepare(const dbformat::PrepareRecord& rec) {
  if (!batch_) return;
  StatFigures figures{1, int64_t(rec.dataLength), int64_t(rec.metadataLength), rec.SizeOnDisk()};
  if (rec.stream.size() + rec.eventType.size() > kPendingNames) {
    while (done_ < added_) addOldest();
    add(rec.stream, HashName(rec.stream), rec.eventType, figures);
    return;
  }
  if (added_ - done_ == kDepth) addOldest();
  Pending& p = pending_[added_ % kDepth];
  p.stream.assign(rec.stream);
  p.eventType.assign(rec.eventType);
  p.streamHash = HashName(p.stream);
  p.figures = figures;
  if (batch_) {
    batch_->streams.PrefetchSlot(p.streamHash);
    if (added_ - done_ >= kDepth / 2) batch_->streams.PrefetchEntry(pending_[(added_ - kDepth / 2) % kDepth].streamHash);
  }
  ++added_;
}

void ChunkTally::addOldest() {
  const Pending& p = pending_[done_++ % kDepth];
  add(p.stream, p.streamHash, p.eventType, p.figures);
}

void ChunkTally::add(std::string_view stream, uint64_t streamHash, std::string_view eventType,
                     const StatFigures& figures) {
  if (!batch_) return;
  batch_->streams.Upsert(stream, streamHash).value += figures;
  batch_->eventTypes.Upsert(eventType, HashName(eventType)).value += figures;
  ++batch_->events;
  if (batch_->MemoryUsed() >= batchBytes_) {
    if (!queues_.events.Push(std::move(batch_))) return;
    auto next = queues_.pool.Pop();
    if (next) batch_ = std::move(*next);
  }
}

void ChunkTally::Finish() {
  while (done_ < added_) addOldest();
  if (!batch_) return;
  if (batch_->Empty())
    (void)queues_.pool.Push(std::move(batch_));
  else
    (void)queues_.events.Push(std::move(batch_));
}

}  // namespace

std::string DBStats::Help() {
  return R"(
Usage: db_stats [options]
  Does a full scan of an Vantry database's chunk files and outputs stream statistics to CSV files
Options:
  -databasepath               The path to the Vantry database directory on disk
  -maxparallelism             The maximum degree of parallelism while reading chunk files (default: 1. possible values: 1, 2, 4, 8, 16)
  -readbuffersize             The buffer size, in bytes, used while reading chunk files (default: 4096. must be a power of 2 between 1024 and 1048576)
)";
}

std::string DBStats::Synopsis() { return "Does a full scan of an Vantry database and outputs stream statistics"; }

int DBStats::Run(const std::vector<std::string>& args) {
  DBStatsArguments a;
  FlagSet flags = NewFlagSet("dbstats");
  flags.String("databasepath", &a.DatabasePath, "");
  flags.Int64("maxparallelism", &a.MaxParallelismDegree, 1);
  flags.Int64("readbuffersize", &a.ReadBufferSize, 4096);
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (a.DatabasePath.empty()) errors.Add("databasepath is a required field");
  if (!IsPowerOfTwoBetween(a.MaxParallelismDegree, 1, 16))
    errors.Add("maxparallelism must be either 1, 2, 4, 8 or 16");
  if (!IsValidReadBufferSize(a.ReadBufferSize)) errors.Add(kReadBufferSizeRule);
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }

  return ScanDatabase(ui_, a.DatabasePath, a.MaxParallelismDegree, a.ReadBufferSize) ? 0 : 1;
}

bool DBStats::ScanDatabase(Ui& ui, const std::string& databasePath, int64_t parallelism, int64_t bufferSize) {
  Queues queues{size_t(parallelism)};
  bool finished = false;
  try {
    for (int64_t i = 0; i <= parallelism; ++i) (void)queues.pool.Push(std::make_unique<EventBatch>());
    std::jthread producer([&] {
      try {
        ProcessDB(ui, databasePath, queues, parallelism, bufferSize);
      } catch (const std::exception& e) {
        queues.Abandon(e.what());
      }
    });
    try {
      finished = ProcessStats(ui, queues);
    } catch (const std::exception& e) {
      queues.Abandon(e.what());
    }
  } catch (const std::exception& e) {
    queues.Abandon(e.what());
  }
  if (!finished) ui.Error(Format("[error] the scan was abandoned. details: %s", queues.Failure().c_str()));
  return finished && !queues.failed;
}

void DBStats::ProcessDB(Ui& ui, const std::string& databasePath, Queues& queues, int64_t parallelism,
                        int64_t bufferSize) {
  auto names = dbformat::ListChunkFiles(databasePath);
  if (!names.ok()) {
    ui.Error(Format("[error] failed to list database directory. details: %s", names.message().c_str()));
    queues.failed = true;
    queues.unlisted = true;
    (void)queues.events.Push(nullptr);
    return;
  }
  {
    size_t readerCount = std::min(size_t(parallelism), names->size());
    std::vector<std::jthread> readers;
    auto readerLoop = [&] {
      try {
        while (auto path = queues.work.Pop()) {
          ProcessChunk(ui, *path, queues, bufferSize);
          (void)queues.slots.Pop();
        }
      } catch (const std::exception& e) {
        queues.Abandon(e.what());
      }
    };
    try {
      for (size_t i = 0; i < readerCount; ++i) readers.emplace_back(readerLoop);
      for (const std::string& name : *names) {
        if (!queues.slots.Push(1)) break;
        ui.Output(Format("Processing chunk: %s", name.c_str()));
        if (!queues.work.Push(dbformat::JoinPath(databasePath, name))) break;
      }
    } catch (const std::exception& e) {
      queues.Abandon(e.what());
    }
    queues.work.Close();
    // Leaving the block joins the readers: every batch they made is in the queue before the end
    // marker.
  }
  (void)queues.events.Push(nullptr);
}

void DBStats::ProcessChunk(Ui& ui, const std::string& chunkPath, Queues& queues, int64_t bufferSize) {
  auto file = platform::FileReader::Open(chunkPath);
  if (!file.ok()) {
    ui.Error(Format("[error] unable to open file. details: %s", file.message().c_str()));
    queues.failed = true;
    return;
  }
  auto footer = dbformat::ReadChunkFooter(**file);
  if (!footer.ok()) {
    ui.Error(dbformat::ReadFailureMessage(dbformat::kChunkHeaderSize, chunkPath, footer.message()));
    queues.failed = true;
    return;
  }
  int64_t dataSize = dbformat::kChunkSize;
  if (footer->Completed()) {
    dataSize = footer->dataSize;
    if (dataSize > dbformat::kChunkSize) {
      ui.Warn(Format("[warn] chunk data size > 256MB. setting the data size to 256MB. datasize = %lld, chunk = %s",
                     ll(dataSize), chunkPath.c_str()));
      dataSize = dbformat::kChunkSize;
    }
  }

  auto batch = queues.pool.Pop();
  if (!batch) return;
  ChunkTally tally(queues, std::move(*batch), queues.batchBytes);
  dbformat::WalkOptions options;
  options.bound = dbformat::WalkBound::DataSize(dataSize);
  options.bufferSize = size_t(bufferSize);
  options.readMetadataLength = true;
  options.beforeFooter = true;
  (*file)->AdviseSequential();
  dbformat::WalkOutcome outcome = dbformat::WalkRecords(**file, options, tally);
  std::string problem = dbformat::WalkErrorMessage(outcome, chunkPath);
  if (!problem.empty()) {
    ui.Error(problem);
    queues.failed = true;
  }
  tally.Finish();
}

bool DBStats::ProcessStats(Ui& ui, Queues& queues) {
  StatTable streams;
  StatTable eventTypes;
  int64_t events = 0;
  bool ended = false;
  while (auto item = queues.events.Pop()) {
    std::unique_ptr<EventBatch> batch = std::move(*item);
    if (!batch) {
      ended = true;
      break;
    }
    for (size_t i = 0; i < batch->streams.Size(); ++i) {
      const auto& e = batch->streams.At(i);
      streams.Upsert(e.Name(), e.hash).value += e.value;
    }
    for (size_t i = 0; i < batch->eventTypes.Size(); ++i) {
      const auto& e = batch->eventTypes.At(i);
      eventTypes.Upsert(e.Name(), e.hash).value += e.value;
    }
    events += batch->events;
    batch->Clear();
    (void)queues.pool.Push(std::move(batch));
  }
  if (!ended) return false;
  if (queues.unlisted) return true;
  // Every reader has finished: the pool's batches are released before the files are written.
  queues.pool.CloseAndDrain();

  ui.Output(Format("\nProcessed %lld events in %zu streams", ll(events), streams.Size()));
  std::string stamp = FileTimeStamp();
  struct Report {
    const StatTable& tally;
    int64_t StatFigures::*figure;
    const char* prefix;  // of the file name, before the time stamp
    const char* header;
  };
  const Report reports[] = {
      {streams, &StatFigures::count, "stream_count-", "stream,total_event_count"},
      {streams, &StatFigures::dataSize, "stream_datasize-", "stream,total_event_data_size_in_bytes"},
      {streams, &StatFigures::metadataSize, "stream_metadatasize-", "stream,total_event_metadata_size_in_bytes"},
      {streams, &StatFigures::sizeOnDisk, "stream_size_on_disk-", "stream,total_size_on_disk_in_bytes"},
      {eventTypes, &StatFigures::count, "eventtype_count-", "event_type,total_event_count"},
      {eventTypes, &StatFigures::dataSize, "eventtype_datasize-", "event_type,total_event_data_size_in_bytes"},
      {eventTypes, &StatFigures::metadataSize, "eventtype_metadatasize-",
       "event_type,total_event_metadata_size_in_bytes"},
      {eventTypes, &StatFigures::sizeOnDisk, "eventtype_size_on_disk-", "event_type,total_size_on_disk_in_bytes"},
  };
  // Sorting is most of the time left after the scan: reports are sorted side by side, as many at
  // once as a fixed amount of memory holds their rows, and written in their order.
  constexpr size_t kSortMemory = 32u << 20;
  const size_t count = std::size(reports);
  for (size_t first = 0; first < count;) {
    size_t rowBytes = std::max<size_t>(1, reports[first].tally.Size()) * sizeof(Row);
    size_t group = std::clamp<size_t>(kSortMemory / rowBytes, 1, count - first);
    std::vector<std::vector<Row>> rows(group);
    {
      std::vector<std::jthread> sorters;
      for (size_t i = 0; i < group; ++i)
        sorters.emplace_back([&, i] { rows[i] = SortedRows(reports[first + i].tally, reports[first + i].figure); });
    }
    for (size_t i = 0; i < group; ++i) {
      const Report& r = reports[first + i];
      OutputCsv(ui, r.tally, rows[i], r.prefix + stamp + ".csv", r.header);
      rows[i] = {};
    }
    first += group;
  }
  return true;
}

std::vector<DBStats::Row> DBStats::SortedRows(const StatTable& tally, int64_t StatFigures::*figure) {
  std::vector<Row> rows;
  rows.reserve(tally.Size());
  for (size_t i = 0; i < tally.Size(); ++i) rows.push_back({tally.At(i).value.*figure, uint32_t(i)});
  // Largest value first; equal values by key in ascending byte order.
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.value != b.value) return a.value > b.value;
    return tally.At(a.entry).Name() < tally.At(b.entry).Name();
  });
  return rows;
}

void DBStats::OutputCsv(Ui& ui, const StatTable& tally, const std::vector<Row>& rows, const std::string& fileName,
                        const std::string& header) {
  ui.Output(Format("Writing result to %s", fileName.c_str()));
  // A file that cannot be written is passed over; the next one is written as usual.
  (void)WriteCsvFile(fileName, header, rows.size(),
                     [&](size_t i) { return kv{tally.At(rows[i].entry).Name(), rows[i].value}; });
}

}  // namespace vantry
