#include "admin/commands/dbstats.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "admin/scan_report.h"
#include "cli/error_list.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "base/slash_path.h"
#include "dbformat/record_walker.h"
#include "platform/file_reader.h"
#include "admin/name_order.h"
#include "platform/files.h"

namespace vantry {

namespace {

// The records in flight share this much memory, in parcels of a fixed size, whatever the number
// of readers and tallies: memory does not grow with the parallelism.
constexpr size_t kParcelMemory = 64u << 20;
constexpr size_t kMinParcelBytes = 64u << 10;
constexpr size_t kMaxParcelBytes = 1u << 20;
// Parcels queued for one tally beyond the one it works on.
constexpr size_t kTallyQueue = 4;
// Event types are few in most databases: a reader sums them itself and hands the totals on
// once it has seen this many different ones, or at its end.
constexpr size_t kReaderTypes = 1024;

long long ll(int64_t v) { return static_cast<long long>(v); }

// The partition of a name: by the lower half of its hash, since the table places it by the upper.
size_t partitionOf(uint64_t hash, size_t partitions) { return size_t((uint64_t(uint32_t(hash)) * partitions) >> 32); }

// A record in a parcel: this head, its figures and its name, in a multiple of eight bytes. A
// stream's record carries the figures of one event (EventFigures), an event type's the totals a
// reader summed (StatFigures).
struct RecordHead {
  uint64_t hash;
  uint32_t nameLength;
  uint32_t kind;
};
constexpr uint32_t kStreamEvent = 0;
constexpr uint32_t kTypeTotals = 1;
struct EventFigures {
  uint32_t dataSize;
  uint32_t metadataSize;
  int64_t sizeOnDisk;
};

size_t padded(size_t n) { return (n + 7) & ~size_t(7); }

// A run of records for one tally.
struct Parcel {
  explicit Parcel(size_t capacity) : bytes(new char[capacity]), capacity(capacity) {}
  std::unique_ptr<char[]> bytes;
  size_t capacity;
  size_t used = 0;
  bool pooled = true;  // false for a parcel made for one record too large for the others
};

}  // namespace

struct DBStats::Queues {
  Queues(size_t readers, size_t partitions)
      : slots(readers),
        work(readers),
        parcelBytes(std::clamp(kParcelMemory / (readers * partitions + partitions * (kTallyQueue + 2)),
                               kMinParcelBytes, kMaxParcelBytes)),
        parcelCount(readers * partitions + partitions * (kTallyQueue + 2)),
        pool(parcelCount) {
    for (size_t i = 0; i < partitions; ++i) tallies.push_back(std::make_unique<BoundedQueue<std::unique_ptr<Parcel>>>(kTallyQueue));
  }

  // One entry per running reader: the producer waits here while all readers are busy.
  BoundedQueue<int> slots;
  // Chunk paths for the reader threads.
  BoundedQueue<std::string> work;
  const size_t parcelBytes;
  // Every reader holds one parcel per tally while it fills them, so there are more than that:
  // the rest go round through the tallies' queues and back.
  const size_t parcelCount;
  BoundedQueue<std::unique_ptr<Parcel>> pool;
  // The parcels for each tally; closed once every reader has finished.
  std::vector<std::unique_ptr<BoundedQueue<std::unique_ptr<Parcel>>>> tallies;

  // Abandons the scan: every waiting thread is released and every later wait returns at once.
  void Abandon(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (failure.empty()) failure = why;
    }
    abandoned = true;
    slots.Close();
    work.Close();
    pool.CloseAndDrain();
    for (auto& t : tallies) t->CloseAndDrain();
  }
  std::string Failure() {
    std::lock_guard<std::mutex> lock(m);
    return failure;
  }

  std::mutex m;
  std::string failure;
  std::atomic<bool> abandoned{false};
  // A failure was reported on the way (by any reader); the scan goes on but ends with exit code 1.
  std::atomic<bool> failed{false};
  // Set when the directory could not be listed: there is nothing to report.
  std::atomic<bool> unlisted{false};
};

// Sends each record to the tally of its stream's partition, a parcel at a time, and sums the
// event types itself until it has seen many.
class DBStats::Sender : public dbformat::RecordVisitor {
 public:
  explicit Sender(Queues& queues) : queues_(queues), outbox_(queues.tallies.size()) {}

  void Prepare(const dbformat::PrepareRecord& rec) override {
    uint64_t hash = HashName(rec.stream);
    EventFigures f{rec.dataLength, rec.metadataLength, rec.SizeOnDisk()};
    put(hash, rec.stream, kStreamEvent, &f, sizeof f);
    StatFigures& t = types_.Upsert(rec.eventType).value;
    t += StatFigures{1, int64_t(rec.dataLength), int64_t(rec.metadataLength), rec.SizeOnDisk()};
    if (types_.Size() >= kReaderTypes) flushTypes();
  }

  // Hands on everything held; the sender can go on afterwards.
  void Flush() {
    flushTypes();
    for (size_t p = 0; p < outbox_.size(); ++p) send(p);
  }

 private:
  void flushTypes() {
    for (size_t i = 0; i < types_.Size(); ++i) {
      const auto& e = types_.At(i);
      put(HashName(e.Name()), e.Name(), kTypeTotals, &e.value, sizeof e.value);
    }
    types_.Clear();
  }

  void put(uint64_t hash, std::string_view name, uint32_t kind, const void* figures, size_t figureBytes) {
    if (queues_.abandoned) return;
    size_t p = partitionOf(hash, outbox_.size());
    size_t bytes = sizeof(RecordHead) + figureBytes + padded(name.size());
    std::unique_ptr<Parcel>& parcel = outbox_[p];
    if (parcel && parcel->capacity - parcel->used < bytes) send(p);
    if (!parcel) {
      if (bytes > queues_.parcelBytes) {
        parcel = std::make_unique<Parcel>(bytes);
        parcel->pooled = false;
      } else {
        auto next = queues_.pool.Pop();
        if (!next) return;
        parcel = std::move(*next);
      }
    }
    char* at = parcel->bytes.get() + parcel->used;
    RecordHead head{hash, uint32_t(name.size()), kind};
    std::memcpy(at, &head, sizeof head);
    std::memcpy(at + sizeof head, figures, figureBytes);
    std::memcpy(at + sizeof head + figureBytes, name.data(), name.size());
    parcel->used += bytes;
  }

  void send(size_t p) {
    std::unique_ptr<Parcel>& parcel = outbox_[p];
    if (!parcel) return;
    if (parcel->used == 0) {
      (void)queues_.pool.Push(std::move(parcel));
    } else {
      (void)queues_.tallies[p]->Push(std::move(parcel));
    }
    parcel.reset();
  }

  Queues& queues_;
  std::vector<std::unique_ptr<Parcel>> outbox_;
  StatTable types_;
};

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

  return ScanDatabase(ui_, platform::LocalDirectory(a.DatabasePath), a.MaxParallelismDegree, a.ReadBufferSize) ? 0 : 1;
}

bool DBStats::ScanDatabase(Ui& ui, const std::string& databasePath, int64_t parallelism, int64_t bufferSize) {
  size_t threads = size_t(parallelism);
  Queues queues{threads, threads};
  bool finished = false;
  try {
    for (size_t i = 0; i < queues.parcelCount; ++i) (void)queues.pool.Push(std::make_unique<Parcel>(queues.parcelBytes));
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
    for (auto& t : queues.tallies) t->Close();
    return;
  }
  {
    size_t readerCount = std::min(size_t(parallelism), names->size());
    std::vector<std::jthread> readers;
    auto readerLoop = [&] {
      try {
        Sender sender(queues);
        while (auto path = queues.work.Pop()) {
          ProcessChunk(ui, *path, queues, sender, bufferSize);
          (void)queues.slots.Pop();
        }
        sender.Flush();
      } catch (const std::exception& e) {
        queues.Abandon(e.what());
      }
    };
    try {
      for (size_t i = 0; i < readerCount; ++i) readers.emplace_back(readerLoop);
      for (const std::string& name : *names) {
        if (!queues.slots.Push(1)) break;
        ui.Output(Format("Processing chunk: %s", name.c_str()));
        if (!queues.work.Push(path::join(databasePath, name))) break;
      }
    } catch (const std::exception& e) {
      queues.Abandon(e.what());
    }
    queues.work.Close();
    // Leaving the block joins the readers: every parcel they made is queued before the tallies'
    // queues are closed.
  }
  for (auto& t : queues.tallies) t->Close();
}

void DBStats::ProcessChunk(Ui& ui, const std::string& chunkPath, Queues& queues, Sender& sender, int64_t bufferSize) {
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

  dbformat::WalkOptions options;
  options.bound = dbformat::WalkBound::DataSize(dataSize);
  options.bufferSize = size_t(bufferSize);
  options.readMetadataLength = true;
  options.beforeFooter = true;
  (*file)->AdviseSequential();
  dbformat::WalkOutcome outcome = dbformat::WalkRecords(**file, options, sender);
  std::string problem = dbformat::WalkErrorMessage(outcome, chunkPath);
  if (!problem.empty()) {
    ui.Error(problem);
    queues.failed = true;
  }
}

namespace {

// One partition's tallies, summed from its parcels. Records are added a few behind the one read:
// a large partition's table does not fit the processor's caches, so the memory of the next
// lookups is fetched while the current one is done.
struct PartitionTally {
  StatTable streams;
  StatTable types;
  int64_t events = 0;

  void Add(const Parcel& parcel) {
    constexpr size_t kAhead = 8;
    const char* base = parcel.bytes.get();
    size_t ahead[kAhead];  // offsets of the records read ahead
    size_t read = 0, added = 0, next = 0;
    auto readAhead = [&] {
      RecordHead head;
      std::memcpy(&head, base + next, sizeof head);
      ahead[read++ % kAhead] = next;
      if (head.kind == kStreamEvent) {
        streams.PrefetchSlot(head.hash);
        next += sizeof head + sizeof(EventFigures) + padded(head.nameLength);
      } else {
        next += sizeof head + sizeof(StatFigures) + padded(head.nameLength);
      }
    };
    while (read < kAhead && next < parcel.used) readAhead();
    while (added < read) {
      add(base + ahead[added++ % kAhead]);
      if (next < parcel.used) readAhead();
    }
  }

 private:
  void add(const char* at) {
    RecordHead head;
    std::memcpy(&head, at, sizeof head);
    if (head.kind == kStreamEvent) {
      EventFigures f;
      std::memcpy(&f, at + sizeof head, sizeof f);
      std::string_view name(at + sizeof head + sizeof f, head.nameLength);
      streams.Upsert(name, head.hash).value += StatFigures{1, int64_t(f.dataSize), int64_t(f.metadataSize), f.sizeOnDisk};
      ++events;
    } else {
      StatFigures f;
      std::memcpy(&f, at + sizeof head, sizeof f);
      std::string_view name(at + sizeof head + sizeof f, head.nameLength);
      types.Upsert(name, head.hash).value += f;
    }
  }
};

}  // namespace

bool DBStats::ProcessStats(Ui& ui, Queues& queues) {
  const size_t partitions = queues.tallies.size();
  std::vector<PartitionTally> tallies(partitions);
  {
    std::vector<std::jthread> workers;
    for (size_t p = 0; p < partitions; ++p) {
      workers.emplace_back([&, p] {
        try {
          while (auto parcel = queues.tallies[p]->Pop()) {
            tallies[p].Add(**parcel);
            (*parcel)->used = 0;
            if ((*parcel)->pooled) (void)queues.pool.Push(std::move(*parcel));
          }
        } catch (const std::exception& e) {
          queues.Abandon(e.what());
        }
      });
    }
  }
  if (queues.abandoned) return false;
  if (queues.unlisted) return true;
  // Every reader has finished: the parcels are released before the files are written.
  queues.pool.CloseAndDrain();

  int64_t events = 0;
  size_t streamCount = 0;
  std::vector<StatTable*> streams, types;
  for (PartitionTally& t : tallies) {
    events += t.events;
    streamCount += t.streams.Size();
    streams.push_back(&t.streams);
    types.push_back(&t.types);
  }
  ui.Output(Format("\nProcessed %lld events in %lld streams", ll(events), ll(int64_t(streamCount))));
  if (!OutputReports(ui, streams, types, partitions)) queues.failed = true;
  return true;
}

bool DBStats::OutputReports(Ui& ui, const std::vector<StatTable*>& streams, const std::vector<StatTable*>& types,
                            size_t threads) {
  std::string stamp = FileTimeStamp();
  bool written = true;
  struct Report {
    int64_t StatFigures::*figure;
    const char* prefix;  // of the file name, before the time stamp
    const char* header;
  };
  const Report streamReports[] = {
      {&StatFigures::count, "stream_count-", "stream,total_event_count"},
      {&StatFigures::dataSize, "stream_datasize-", "stream,total_event_data_size_in_bytes"},
      {&StatFigures::metadataSize, "stream_metadatasize-", "stream,total_event_metadata_size_in_bytes"},
      {&StatFigures::sizeOnDisk, "stream_size_on_disk-", "stream,total_size_on_disk_in_bytes"},
  };
  const Report typeReports[] = {
      {&StatFigures::count, "eventtype_count-", "event_type,total_event_count"},
      {&StatFigures::dataSize, "eventtype_datasize-", "event_type,total_event_data_size_in_bytes"},
      {&StatFigures::metadataSize, "eventtype_metadatasize-", "event_type,total_event_metadata_size_in_bytes"},
      {&StatFigures::sizeOnDisk, "eventtype_size_on_disk-", "event_type,total_size_on_disk_in_bytes"},
  };
  // The names are ordered once per kind; each report then orders its rows by value with the
  // name's place breaking ties.
  auto write = [&](const std::vector<StatTable*>& tables, const Report (&reports)[4]) {
    EntryIds byName = OrderByName(std::vector<const StatTable*>(tables.begin(), tables.end()), threads);
    // From here on the reports read the tables in name order, mostly forward.
    PutInNameOrder(tables, byName, threads);
    auto entry = [&](EntryId id) -> const StatTable::Entry& { return tables[EntryTable(id)]->At(EntryIndex(id)); };
    auto prefetch = [&](EntryId id) { tables[EntryTable(id)]->PrefetchAt(EntryIndex(id)); };
    auto orderOf = [&](const Report& r) {
      return OrderByValue(byName, threads, [&](EntryId id) { return entry(id).value.*(r.figure); }, prefetch);
    };
    // Rows are taken in file order, their entries mostly at random: entries a little further on
    // are fetched ahead.
    auto writeRows = [&](const Report& r, const EntryIds& rows, size_t formatters) {
      const size_t n = rows.size();
      return WriteCsvFile(r.prefix + stamp + ".csv", r.header, n, formatters,
                          [&](size_t begin, size_t end, CsvRows& csv) {
                            constexpr size_t kAhead = 32;
                            size_t row = begin;
                            for (; row < end; ++row) {
                              if (row + kAhead < n) prefetch(rows[row + kAhead]);
                              const StatTable::Entry& e = entry(rows[row]);
                              if (!csv.Append(e.Name(), e.value.*(r.figure))) break;
                            }
                            return row;
                          });
    };
    auto announce = [&](const Report& r) { ui.Output(Format("Writing result to %s", (r.prefix + stamp + ".csv").c_str())); };
    // A file that cannot be written is reported; the next one is written as usual.
    auto check = [&](const Report& r, const Status& s) {
      if (s.ok()) return;
      ui.Error(Format("[error] failed to write result to %s. details: %s", (r.prefix + stamp + ".csv").c_str(),
                      s.message().c_str()));
      written = false;
    };
    if (threads >= 2) {
      // A file takes one writer, whose copying into the system's cache soon sets the pace: two
      // reports are written side by side, each with half the threads formatting its rows, once
      // both are ordered (which holds no more rows at a time than ordering one while writing
      // another would).
      for (size_t k = 0; k + 1 < std::size(reports); k += 2) {
        EntryIds first = orderOf(reports[k]);
        EntryIds second = orderOf(reports[k + 1]);
        announce(reports[k]);
        announce(reports[k + 1]);
        std::exception_ptr failure;
        Status firstWritten, secondWritten;
        {
          std::jthread beside([&] {
            try {
              secondWritten = writeRows(reports[k + 1], second, threads - threads / 2);
            } catch (...) {
              failure = std::current_exception();
            }
          });
          firstWritten = writeRows(reports[k], first, threads / 2);
        }
        if (failure) std::rethrow_exception(failure);
        check(reports[k], firstWritten);
        check(reports[k + 1], secondWritten);
      }
      return;
    }
    EntryIds next = orderOf(reports[0]);
    for (size_t k = 0; k < std::size(reports); ++k) {
      const Report& r = reports[k];
      EntryIds rows = std::move(next);
      // The next report's rows are ordered while this one is written.
      std::exception_ptr failure;
      std::jthread ahead;
      if (k + 1 < std::size(reports)) {
        ahead = std::jthread([&, k] {
          try {
            next = orderOf(reports[k + 1]);
          } catch (...) {
            failure = std::current_exception();
          }
        });
      }
      announce(r);
      Status s = writeRows(r, rows, threads);
      if (ahead.joinable()) ahead.join();
      if (failure) std::rethrow_exception(failure);
      check(r, s);
    }
  };
  write(streams, streamReports);
  write(types, typeReports);
  return written;
}

}  // namespace vantry
