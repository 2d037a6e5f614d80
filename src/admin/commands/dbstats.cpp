#include "admin/commands/dbstats.h"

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
// A reader hands its batch on when it holds this much, so that the batches in flight stay small
// however many streams a chunk holds, and large enough that a chunk of a database with a few
// hundred thousand streams goes over in one batch.
constexpr size_t kBatchBytes = 16u << 20;

long long ll(int64_t v) { return static_cast<long long>(v); }

// The sums of one chunk's records, handed on in batches.
class ChunkTally : public dbformat::RecordVisitor {
 public:
  ChunkTally(DBStats::Queues& queues, std::unique_ptr<EventBatch> batch) : queues_(queues), batch_(std::move(batch)) {}

  void Prepare(const dbformat::PrepareRecord& rec) override;
  // Hands the last batch on, or back to the pool when it holds nothing.
  void Finish();

 private:
  DBStats::Queues& queues_;
  std::unique_ptr<EventBatch> batch_;  // none once the scan was abandoned
};

}  // namespace

struct DBStats::Queues {
  explicit Queues(size_t readers) : slots(readers), work(readers), pool(readers + 1) {}

  // Batches of summed events from the readers; a null batch is the end marker.
  BoundedQueue<std::unique_ptr<EventBatch>> events{kEventQueueCapacity};
  // One entry per running reader: the producer waits here while all readers are busy.
  BoundedQueue<int> slots;
  // Chunk paths for the reader threads.
  BoundedQueue<std::string> work;
  // Empty batches. One more than there are readers, so that the consumer always has one to add
  // while every reader fills its own: this, not the event queue, bounds the memory in flight.
  BoundedQueue<std::unique_ptr<EventBatch>> pool;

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
};

namespace {

void ChunkTally::Prepare(const dbformat::PrepareRecord& rec) {
  if (!batch_) return;
  StatFigures f{1, int64_t(rec.dataLength), int64_t(rec.metadataLength), rec.SizeOnDisk()};
  batch_->streams.Upsert(rec.stream, HashName(rec.stream)).value += f;
  batch_->eventTypes.Upsert(rec.eventType, HashName(rec.eventType)).value += f;
  ++batch_->events;
  if (batch_->MemoryUsed() >= kBatchBytes) {
    if (!queues_.events.Push(std::move(batch_))) return;
    auto next = queues_.pool.Pop();
    if (next) batch_ = std::move(*next);
  }
}

void ChunkTally::Finish() {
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

  ScanDatabase(ui_, a.DatabasePath, a.MaxParallelismDegree, a.ReadBufferSize);
  return 0;
}

void DBStats::ScanDatabase(Ui& ui, const std::string& databasePath, int64_t parallelism, int64_t bufferSize) {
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
}

void DBStats::ProcessDB(Ui& ui, const std::string& databasePath, Queues& queues, int64_t parallelism,
                        int64_t bufferSize) {
  auto names = dbformat::ListChunkFiles(databasePath);
  if (!names.ok()) {
    ui.Error(Format("[error] failed to list database directory. details: %s", names.message().c_str()));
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
    return;
  }
  auto footer = dbformat::ReadChunkFooter(**file);
  if (!footer.ok()) {
    ui.Error(dbformat::ReadFailureMessage(dbformat::kChunkHeaderSize, chunkPath, footer.message()));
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
  ChunkTally tally(queues, std::move(*batch));
  dbformat::WalkOptions options;
  options.bound = dbformat::WalkBound::DataSize(dataSize);
  options.bufferSize = size_t(bufferSize);
  options.readMetadataLength = true;
  options.beforeFooter = true;
  (*file)->AdviseSequential();
  dbformat::WalkOutcome outcome = dbformat::WalkRecords(**file, options, tally);
  std::string problem = dbformat::WalkErrorMessage(outcome, chunkPath);
  if (!problem.empty()) ui.Error(problem);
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
      streams.Upsert(e.name, e.hash).value += e.value;
    }
    for (size_t i = 0; i < batch->eventTypes.Size(); ++i) {
      const auto& e = batch->eventTypes.At(i);
      eventTypes.Upsert(e.name, e.hash).value += e.value;
    }
    events += batch->events;
    batch->Clear();
    (void)queues.pool.Push(std::move(batch));
  }
  if (!ended) return false;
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
  for (const Report& r : reports) SortAndOutputCsv(ui, r.tally, r.figure, r.prefix + stamp + ".csv", r.header);
  return true;
}

void DBStats::SortAndOutputCsv(Ui& ui, const StatTable& tally, int64_t StatFigures::*figure,
                               const std::string& fileName, const std::string& header) {
  ui.Output(Format("Writing result to %s", fileName.c_str()));
  std::vector<kv> rows;
  rows.reserve(tally.Size());
  for (size_t i = 0; i < tally.Size(); ++i) {
    const auto& e = tally.At(i);
    rows.push_back({e.name, e.value.*figure});
  }
  SortRows(rows);
  // A file that cannot be written is passed over; the next one is written as usual.
  (void)WriteCsvFile(fileName, header, rows);
}

}  // namespace vantry
