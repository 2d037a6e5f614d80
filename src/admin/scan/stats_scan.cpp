#include "admin/scan/stats_scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "admin/scan/name_order.h"
#include "admin/scan/parcels.h"
#include "admin/scan/scan_report.h"
#include "base/bounded_queue.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "dbformat/record_walker.h"
#include "platform/file_reader.h"

namespace vantry {

static_assert(sizeof(StatTable::Entry) == 88, "a stream and its name fill 88 bytes");

namespace {

// The records in flight share this much memory, in parcels of a fixed size, whatever the number
// of readers and tallies: memory does not grow with the parallelism.
constexpr size_t kParcelMemory = 16u << 20;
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

// The queues that join the producer, the readers and the tallies of one scan.
struct Queues {
  Queues(size_t readers, size_t partitions)
      : slots(readers),
        work(readers),
        parcelBytes(std::clamp(kParcelMemory / (readers * partitions + partitions * (kTallyQueue + 2)),
                               kMinParcelBytes, kMaxParcelBytes)),
        parcelCount(readers * partitions + partitions * (kTallyQueue + 2)),
        pool(parcelCount) {
    for (size_t i = 0; i < partitions; ++i) tallies.push_back(std::make_unique<ParcelQueue<Parcel>>(kTallyQueue));
  }

  // One entry per running reader: the producer waits here while all readers are busy.
  BoundedQueue<int> slots;
  // Chunk paths for the reader threads.
  BoundedQueue<std::string> work;
  const size_t parcelBytes;
  // Every reader holds one parcel per tally while it fills them, so there are more than that:
  // the rest go round through the tallies' queues and back.
  const size_t parcelCount;
  ParcelQueue<Parcel> pool;
  // The parcels for each tally; closed once every reader has finished.
  std::vector<std::unique_ptr<ParcelQueue<Parcel>>> tallies;

  // Abandons the scan: every waiting thread is released and every later wait returns at once.
  void Abandon(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (failure.empty()) failure = why;
    }
    abandoned = true;
    slots.Close();
    work.Close();
    pool.CloseAndDrain();
    for (auto& tally : tallies) tally->CloseAndDrain();
  }
  std::string Failure() {
    std::lock_guard<std::mutex> lock(mutex);
    return failure;
  }

  std::mutex mutex;
  std::string failure;
  std::atomic<bool> abandoned{false};
  // A failure was reported on the way (by any reader); the scan goes on but ends with exit code 1.
  std::atomic<bool> failed{false};
  // Set when the directory could not be listed: there is nothing to report.
  std::atomic<bool> unlisted{false};
};

// What a reader hands on: each record to the tally of its stream's partition, a parcel at a
// time; the event types it sums itself until it has seen many.
class Sender : public dbformat::RecordVisitor {
 public:
  explicit Sender(Queues& queues) : queues_(queues), outbox_(queues.tallies.size()) {}

  void Prepare(const dbformat::PrepareRecord& record) override {
    const uint64_t hash = HashName(record.stream);
    const EventFigures figures{record.dataLength, record.metadataLength, record.SizeOnDisk()};
    put(hash, record.stream, kStreamEvent, &figures, sizeof figures);
    StatFigures& type = types_.Upsert(record.eventType).value;
    type += StatFigures{1, int64_t(record.dataLength), int64_t(record.metadataLength), record.SizeOnDisk()};
    if (types_.Size() >= kReaderTypes) flushTypes();
  }

  // Hands on everything held; the sender can go on afterwards.
  void Flush() {
    flushTypes();
    for (size_t partition = 0; partition < outbox_.size(); ++partition) send(partition);
  }

 private:
  void flushTypes() {
    for (size_t i = 0; i < types_.Size(); ++i) {
      const auto& type = types_.At(i);
      put(HashName(type.Name()), type.Name(), kTypeTotals, &type.value, sizeof type.value);
    }
    types_.Clear();
  }

  void put(uint64_t hash, std::string_view name, uint32_t kind, const void* figures, size_t figureBytes) {
    if (queues_.abandoned) return;
    const size_t partition = partitionOf(hash, outbox_.size());
    const size_t bytes = sizeof(RecordHead) + figureBytes + PaddedSize(name.size());
    std::unique_ptr<Parcel>& parcel = outbox_[partition];
    auto sendFull = [&](std::unique_ptr<Parcel>&) {
      send(partition);
      return true;
    };
    if (!MakeRoom(parcel, bytes, queues_.parcelBytes, queues_.pool, sendFull)) return;
    char* at = parcel->bytes.data() + parcel->used;
    const RecordHead head{hash, uint32_t(name.size()), kind};
    std::memcpy(at, &head, sizeof head);
    std::memcpy(at + sizeof head, figures, figureBytes);
    std::memcpy(at + sizeof head + figureBytes, name.data(), name.size());
    parcel->used += bytes;
  }

  void send(size_t partition) {
    std::unique_ptr<Parcel>& parcel = outbox_[partition];
    if (!parcel) return;
    if (parcel->used == 0)
      (void)queues_.pool.Push(std::move(parcel));
    else
      (void)queues_.tallies[partition]->Push(std::move(parcel));
    parcel.reset();
  }

  Queues& queues_;
  std::vector<std::unique_ptr<Parcel>> outbox_;
  StatTable types_;
};

// One partition's tallies, summed from its parcels.
struct PartitionTally {
  StatTable streams;
  StatTable types;
  int64_t events = 0;

  void Add(const Parcel& parcel) {
    auto look = [&](const char* at) {
      RecordHead head;
      std::memcpy(&head, at, sizeof head);
      if (head.kind != kStreamEvent) return sizeof head + sizeof(StatFigures) + PaddedSize(head.nameLength);
      streams.PrefetchSlot(head.hash);
      return sizeof head + sizeof(EventFigures) + PaddedSize(head.nameLength);
    };
    VisitBehind<8>(parcel, look, [](const char*) {}, [&](const char* at) { add(at); });
  }

 private:
  void add(const char* at) {
    RecordHead head;
    std::memcpy(&head, at, sizeof head);
    if (head.kind == kStreamEvent) {
      EventFigures figures;
      std::memcpy(&figures, at + sizeof head, sizeof figures);
      std::string_view name(at + sizeof head + sizeof figures, head.nameLength);
      streams.Upsert(name, head.hash).value +=
          StatFigures{1, int64_t(figures.dataSize), int64_t(figures.metadataSize), figures.sizeOnDisk};
      ++events;
    } else {
      StatFigures figures;
      std::memcpy(&figures, at + sizeof head, sizeof figures);
      std::string_view name(at + sizeof head + sizeof figures, head.nameLength);
      types.Upsert(name, head.hash).value += figures;
    }
  }
};

// One report: the figure it lists, the prefix of its file name (before the time stamp) and its
// header line.
struct Report {
  int64_t StatFigures::*figure;
  const char* prefix;
  const char* header;
};
using Reports = Report[4];

constexpr Reports kStreamReports = {
    {&StatFigures::count, "stream_count-", "stream,total_event_count"},
    {&StatFigures::dataSize, "stream_datasize-", "stream,total_event_data_size_in_bytes"},
    {&StatFigures::metadataSize, "stream_metadatasize-", "stream,total_event_metadata_size_in_bytes"},
    {&StatFigures::sizeOnDisk, "stream_size_on_disk-", "stream,total_size_on_disk_in_bytes"},
};
constexpr Reports kTypeReports = {
    {&StatFigures::count, "eventtype_count-", "event_type,total_event_count"},
    {&StatFigures::dataSize, "eventtype_datasize-", "event_type,total_event_data_size_in_bytes"},
    {&StatFigures::metadataSize, "eventtype_metadatasize-", "event_type,total_event_metadata_size_in_bytes"},
    {&StatFigures::sizeOnDisk, "eventtype_size_on_disk-", "event_type,total_size_on_disk_in_bytes"},
};

// Writes the four reports of one kind of name (streams or event types) from the tables its names
// are partitioned into. The names are ordered once; each report then orders its rows by value
// with the name's place breaking ties. The tables are left in name order, for reading only.
class ReportWriter {
 public:
  ReportWriter(Ui& ui, const std::string& stamp, const std::vector<StatTable*>& tables, size_t threads)
      : ui_(ui), stamp_(stamp), tables_(tables), threads_(threads) {}

  // False when a report could not be written (each is reported).
  bool Write(const Reports& reports) {
    byName_ = OrderByName(std::vector<const StatTable*>(tables_.begin(), tables_.end()), threads_);
    // From here on the reports read the tables in name order, mostly forward.
    PutInNameOrder(tables_, byName_, threads_);
    if (threads_ >= 2)
      writeInPairs(reports);
    else
      writeInTurn(reports);
    return written_;
  }

 private:
  const StatTable::Entry& entry(EntryId id) const { return tables_[EntryTable(id)]->At(EntryIndex(id)); }
  void prefetch(EntryId id) const { tables_[EntryTable(id)]->PrefetchAt(EntryIndex(id)); }
  std::string fileName(const Report& report) const { return report.prefix + stamp_ + ".csv"; }

  EntryIds orderOf(const Report& report) const {
    return OrderByValue(
        byName_, threads_, [&](EntryId id) { return entry(id).value.*(report.figure); },
        [&](EntryId id) { prefetch(id); });
  }

  // Rows are taken in file order, their entries mostly at random: entries a little further on
  // are fetched ahead.
  Status writeRows(const Report& report, const EntryIds& rows, size_t formatters) const {
    const size_t count = rows.size();
    return WriteCsvFile(fileName(report), report.header, count, formatters,
                        [&](size_t begin, size_t end, CsvRows& csv) {
                          constexpr size_t kAhead = 32;
                          size_t row = begin;
                          for (; row < end; ++row) {
                            if (row + kAhead < count) prefetch(rows[row + kAhead]);
                            const StatTable::Entry& e = entry(rows[row]);
                            if (!csv.Append(e.Name(), e.value.*(report.figure))) break;
                          }
                          return row;
                        });
  }

  void announce(const Report& report) { ui_.Output(Format("Writing result to %s", fileName(report).c_str())); }

  // A file that cannot be written is reported; the next one is written as usual.
  void check(const Report& report, const Status& status) {
    if (status.ok()) return;
    ui_.Error(Format("[error] failed to write result to %s. details: %s", fileName(report).c_str(),
                     status.message().c_str()));
    written_ = false;
  }

  // A file takes one writer, whose copying into the system's cache soon sets the pace: two
  // reports are written side by side, each with half the threads formatting its rows, once both
  // are ordered (which holds no more rows at a time than ordering one while writing another would).
  void writeInPairs(const Reports& reports) {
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
            secondWritten = writeRows(reports[k + 1], second, threads_ - threads_ / 2);
          } catch (...) {
            failure = std::current_exception();
          }
        });
        firstWritten = writeRows(reports[k], first, threads_ / 2);
      }
      if (failure) std::rethrow_exception(failure);
      check(reports[k], firstWritten);
      check(reports[k + 1], secondWritten);
    }
  }

  // With one thread, the next report's rows are ordered while this one is written.
  void writeInTurn(const Reports& reports) {
    EntryIds next = orderOf(reports[0]);
    for (size_t k = 0; k < std::size(reports); ++k) {
      const Report& report = reports[k];
      EntryIds rows = std::move(next);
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
      announce(report);
      Status status = writeRows(report, rows, threads_);
      if (ahead.joinable()) ahead.join();
      if (failure) std::rethrow_exception(failure);
      check(report, status);
    }
  }

  Ui& ui_;
  const std::string& stamp_;
  const std::vector<StatTable*>& tables_;
  size_t threads_;
  EntryIds byName_;
  bool written_ = true;
};

// One scan: a producer that hands chunk paths to the readers, the readers that send their
// records to the tallies, and the tallies, one per partition of the names.
class StatsScan {
 public:
  StatsScan(Ui& ui, size_t threads) : ui_(ui), threads_(threads), queues_(threads, threads) {}

  bool Run(const std::string& databasePath, int64_t bufferSize) {
    bool finished = false;
    try {
      for (size_t i = 0; i < queues_.parcelCount; ++i)
        (void)queues_.pool.Push(std::make_unique<Parcel>(queues_.parcelBytes));
      std::jthread producer([&] {
        try {
          readChunks(databasePath, bufferSize);
        } catch (const std::exception& e) {
          queues_.Abandon(e.what());
        }
      });
      try {
        finished = tally();
      } catch (const std::exception& thrown) {
        queues_.Abandon(thrown.what());
      }
    } catch (const std::exception& thrown) {
      queues_.Abandon(thrown.what());
    }
    if (!finished) ui_.Error(Format("[error] the scan was abandoned. details: %s", queues_.Failure().c_str()));
    return finished && !queues_.failed;
  }

 private:
  void readChunks(const std::string& databasePath, int64_t bufferSize) {
    auto names = dbformat::ListChunkFiles(databasePath);
    if (!names.ok()) {
      ui_.Error(Format("[error] failed to list database directory. details: %s", names.message().c_str()));
      queues_.failed = true;
      queues_.unlisted = true;
      for (auto& tally : queues_.tallies) tally->Close();
      return;
    }
    {
      const size_t readerCount = std::min(threads_, names->size());
      std::vector<std::jthread> readers;
      auto readerLoop = [&] {
        try {
          Sender sender(queues_);
          while (auto path = queues_.work.Pop()) {
            readChunk(*path, sender, bufferSize);
            (void)queues_.slots.Pop();
          }
          sender.Flush();
        } catch (const std::exception& thrown) {
          queues_.Abandon(thrown.what());
        }
      };
      try {
        for (size_t i = 0; i < readerCount; ++i) readers.emplace_back(readerLoop);
        for (const std::string& name : *names) {
          if (!queues_.slots.Push(1)) break;
          ui_.Output(Format("Processing chunk: %s", name.c_str()));
          if (!queues_.work.Push(path::join(databasePath, name))) break;
        }
      } catch (const std::exception& thrown) {
        queues_.Abandon(thrown.what());
      }
      queues_.work.Close();
      // Leaving the block joins the readers: every parcel they made is queued before the
      // tallies' queues are closed.
    }
    for (auto& tally : queues_.tallies) tally->Close();
  }

  void readChunk(const std::string& chunkPath, Sender& sender, int64_t bufferSize) {
    auto file = platform::FileReader::Open(chunkPath);
    if (!file.ok()) {
      ui_.Error(Format("[error] unable to open file. details: %s", file.message().c_str()));
      queues_.failed = true;
      return;
    }
    auto footer = dbformat::ReadChunkFooter(**file);
    if (!footer.ok()) {
      ui_.Error(dbformat::ReadFailureMessage(dbformat::kChunkHeaderSize, chunkPath, footer.message()));
      queues_.failed = true;
      return;
    }
    int64_t dataSize = dbformat::kChunkSize;
    if (footer->Completed()) {
      dataSize = footer->dataSize;
      if (dataSize > dbformat::kChunkSize) {
        ui_.Warn(Format("[warn] chunk data size > 256MB. setting the data size to 256MB. datasize = %lld, chunk = %s",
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
    const dbformat::WalkOutcome outcome = dbformat::WalkRecords(**file, options, sender);
    const std::string problem = dbformat::WalkErrorMessage(outcome, chunkPath);
    if (!problem.empty()) {
      ui_.Error(problem);
      queues_.failed = true;
    }
  }

  // The tallies, each summed by a thread of its own, then the reports; false when the scan was
  // abandoned before its end.
  bool tally() {
    const size_t partitions = queues_.tallies.size();
    std::vector<PartitionTally> tallies(partitions);
    {
      std::vector<std::jthread> workers;
      for (size_t partition = 0; partition < partitions; ++partition) {
        workers.emplace_back([&, partition] {
          try {
            while (auto parcel = queues_.tallies[partition]->Pop()) {
              tallies[partition].Add(**parcel);
              (*parcel)->used = 0;
              if ((*parcel)->pooled) (void)queues_.pool.Push(std::move(*parcel));
            }
          } catch (const std::exception& thrown) {
            queues_.Abandon(thrown.what());
          }
        });
      }
    }
    if (queues_.abandoned) return false;
    if (queues_.unlisted) return true;
    // Every reader has finished: the parcels are released before the files are written.
    queues_.pool.CloseAndDrain();

    int64_t events = 0;
    size_t streamCount = 0;
    std::vector<StatTable*> streams, types;
    for (PartitionTally& tally : tallies) {
      // The reports read the tables by index only: their slots make room for the ordering.
      tally.streams.DropIndex();
      tally.types.DropIndex();
      events += tally.events;
      streamCount += tally.streams.Size();
      streams.push_back(&tally.streams);
      types.push_back(&tally.types);
    }
    ui_.Output(Format("\nProcessed %lld events in %lld streams", ll(events), ll(int64_t(streamCount))));
    const std::string stamp = FileTimeStamp();
    const bool streamsWritten = ReportWriter(ui_, stamp, streams, partitions).Write(kStreamReports);
    const bool typesWritten = ReportWriter(ui_, stamp, types, partitions).Write(kTypeReports);
    if (!streamsWritten || !typesWritten) queues_.failed = true;
    return true;
  }

  Ui& ui_;
  size_t threads_;
  Queues queues_;
};

}  // namespace

bool ScanDatabaseStats(Ui& ui, const std::string& databasePath, int64_t parallelism, int64_t bufferSize) {
  return StatsScan(ui, size_t(parallelism)).Run(databasePath, bufferSize);
}

}  // namespace vantry
