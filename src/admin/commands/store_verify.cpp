#include "admin/commands/store_verify.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "admin/commands/verify_db.h"
#include "base/hex.h"
#include "base/md5.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "cloud/ranged_reader.h"
#include "dbformat/checkpoint.h"
#include "dbformat/chunk.h"
#include "dbformat/index_map.h"
#include "utils/bytes_hand_off.h"
#include "utils/paths.h"
#include "utils/restore_check.h"

namespace vantry {

namespace {

// Bytes of one ranged read; with the concurrency they bound the memory a run holds. Fewer, larger
// reads cost the store less per byte.
constexpr int64_t kPartSize = int64_t(8) << 20;
constexpr uint64_t kDefaultConcurrency = 8;
constexpr uint64_t kMaxConcurrency = 64;
// The index map and the checkpoints are parsed whole; an index map is a few kilobytes.
constexpr size_t kMaxKeptBytes = size_t(64) << 20;

long long ll(int64_t v) { return static_cast<long long>(v); }

Md5Digest digestOf(const std::string& hex) {
  Md5Digest digest{};
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < digest.size() && 2 * i + 1 < hex.size(); ++i)
    digest[i] = uint8_t(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
  return digest;
}

bool allZero(const std::array<uint8_t, 16>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The bytes of a stored file held in memory, read the way verify_db reads a file.
class BytesReader final : public platform::FileReader {
 public:
  BytesReader(std::string name, std::string bytes) : FileReader(std::move(name)), bytes_(std::move(bytes)) {}
  int64_t Size() const override { return int64_t(bytes_.size()); }
  Result<size_t> ReadAt(int64_t offset, void* dst, size_t n) override {
    if (offset < 0 || offset >= Size()) return size_t(0);
    size_t count = std::min(n, bytes_.size() - size_t(offset));
    std::memcpy(dst, bytes_.data() + offset, count);
    return count;
  }
  void AdviseSequential() override {}

 private:
  std::string bytes_;
};

// One stored file to read, and what its reading gave.
struct Reading {
  RecordedFile file;
  std::string name;  // the last element of its identifier
  bool keepBytes = false;
  // Filled by the reader's threads; read by the report once done is set.
  RestoreDigest digest;
  std::unique_ptr<BytesHandOff> sink;  // from its first byte to its end
  std::string bytes;
  RestoreDigest::Sums sums;
  Status status;
  bool done = false;
  bool failureReported = false;
  bool counted = false;  // in the closing line's counts
  std::atomic<bool> checksumsPending{false};  // they come with the bytes, and have not yet
};

class StoreVerify {
 public:
  StoreVerify(Ui& ui, const Config& config, BackupDestination& store, StoreOutput output,
              const StoreVerifySettings& settings)
      : report_(ui, config), store_(store), output_(output), settings_(settings) {}

  int Run() {
    bool listed = list();
    if (listed) {
      startReading();
      verifyCheckpoints();
      verifyChunks();
      verifyIndex();
      verifyUploads();
      reader_ = {};  // every object has been waited for; this joins the reader
      progress_.Finish();
      verifyLeftovers();
      report_.LogSuccess(
          "\nVerification complete. Please check the verify_db.error.log file to see if there are any errors.\n");
    }
    report_.LogInfo(Format("\n%zu files and %llu bytes read, %lld problems found (%lld errors, %lld warnings)\n",
                           filesRead_, (unsigned long long)bytesRead_, ll(report_.Errors() + report_.Warnings()),
                           ll(report_.Errors()), ll(report_.Warnings())));
    if (!listed) return 1;
    if (settings_.TreatWarningsAsErrors && report_.Errors() + report_.Warnings() >= 1) return 1;
    return report_.Errors() > 0 ? 1 : 0;
  }

  VerifyDB& report() { return report_; }

 private:
  std::string where(const std::string& directory) {
    return directory + " [" + store_.getModuleName() + "]";
  }

  // The two directories' files, sorted into their roles; false when the backup cannot be checked.
  bool list() {
    report_.LogInfo("\nFinding last chunk number\n");
    const std::string data = store_.getDataPath(), index = store_.getIndexPath();
    for (const std::string& directory : {data, index}) {
      auto files = store_.listRecordedFiles(directory);
      if (!files.ok()) {
        report_.LogError(Format("Failed to list %s. details: %s", where(directory).c_str(), files.message().c_str()));
        return false;
      }
      for (RecordedFile& file : *files) {
        std::string name = path::base(file.identifier);
        if (file.leftover.empty() && (EndsWith(name, ".old") || EndsWith(name, ".updated")))
          file.leftover = "a temporary copy left by an interrupted differential backup";
        if (!file.leftover.empty()) {
          leftovers_.push_back(std::move(file));
          continue;
        }
        auto& list = directory == data ? dataFiles_ : indexFiles_;
        list.emplace(name, std::move(file));
      }
      // The files can be checked all the same: what cannot be looked for is a warning.
      auto uploads = store_.listUnfinishedUploads(directory);
      if (uploads.ok())
        unfinished_.insert(unfinished_.end(), uploads->begin(), uploads->end());
      else
        report_.LogWarning(Format("Could not look for unfinished uploads in %s. details: %s", where(directory).c_str(),
                                  uploads.message().c_str()));
    }
    for (const auto& [name, file] : dataFiles_)
      if (dbformat::IsChunkFileName(name)) chunks_.push_back(name);
    if (chunks_.empty()) {
      report_.LogError(Format("No chunks found in: %s. Are you sure it's the correct path?", where(data).c_str()));
      return false;
    }
    lastChunk_ = dbformat::ChunkNumberFromName(chunks_.back());
    report_.PrintItem(Format("Last chunk number: %lld", ll(lastChunk_)), VerifyDB::Mark::Passed);
    return true;
  }

  void add(const RecordedFile& file, bool keepBytes) {
    Reading& reading = readings_.emplace_back();
    reading.file = file;
    reading.name = path::base(file.identifier);
    reading.keepBytes = keepBytes;
    reading.checksumsPending = file.checksumsWithBytes;
    byIdentifier_[file.identifier] = readings_.size() - 1;
  }

  // Every file in the order of the report: checkpoints, chunks, the index, then the rest.
  void startReading() {
    for (const char* name : {dbformat::kWriterCheckpoint, dbformat::kChaserCheckpoint, dbformat::kTruncateCheckpoint})
      if (auto it = dataFiles_.find(name); it != dataFiles_.end()) add(it->second, true);
    for (const std::string& name : chunks_) add(dataFiles_.at(name), false);
    if (auto it = indexFiles_.find(dbformat::kIndexMapFileName); it != indexFiles_.end()) add(it->second, true);
    for (const auto& [name, file] : indexFiles_)
      if (name != dbformat::kIndexMapFileName) add(file, false);
    for (const auto& [name, file] : dataFiles_)
      if (!byIdentifier_.count(file.identifier)) add(file, false);

    std::vector<int64_t> sizes;
    uint64_t total = 0;
    for (const Reading& reading : readings_) {
      sizes.push_back(int64_t(reading.file.size));
      total += reading.file.size;
    }
    progress_.Start(total);
    uint64_t concurrency = settings_.ReadConcurrency == 0 ? kDefaultConcurrency : settings_.ReadConcurrency;
    cloud::RangedReadSettings read;
    read.concurrency = int(std::min(concurrency, kMaxConcurrency));
    read.partSize = kPartSize;
    read.maxRetries = int(std::clamp<int64_t>(settings_.MaxRetryCount, 0, 100));
    reader_ = std::jthread([this, sizes, read] {
      cloud::RangedReadCallbacks callbacks;
      callbacks.bytes = [this](size_t index, int64_t, const char* data, size_t size) {
        Reading& reading = readings_[index];
        // Hashed off the thread that receives them, which reads the connection on meanwhile.
        if (!reading.sink)
          reading.sink = std::make_unique<BytesHandOff>([&reading](const char* bytes, size_t n) {
            reading.digest.Update(bytes, n);
            if (reading.keepBytes && reading.bytes.size() + n <= kMaxKeptBytes) reading.bytes.append(bytes, n);
            return true;
          });
        progress_.Add(size);
        return reading.sink->Add(data, size);
      };
      callbacks.done = [this](size_t index, const Status& status) {
        Reading& reading = readings_[index];
        if (reading.sink) (void)reading.sink->Finish();
        reading.sink.reset();
        RestoreDigest::Sums sums = reading.digest.Finish();
        std::lock_guard<std::mutex> lock(mutex_);
        reading.sums = std::move(sums);
        reading.status = status;
        reading.done = true;
        readDone_.notify_all();
      };
      callbacks.retrying = [this](size_t index, int64_t offset, const std::string& why, int retry) {
        output_.log.Warn(Format("[%s] %s; reading %s again from offset %lld (repetition %d of %lld)\n",
                                store_.getModuleName().c_str(), why.c_str(), readings_[index].file.identifier.c_str(),
                                ll(offset), retry, ll(settings_.MaxRetryCount)));
      };
      auto fetch = [this](size_t index, int64_t offset, size_t length, const cloud::RangeWriter& write,
                          const std::function<void()>& restart) {
        Reading& reading = readings_[index];
        const std::string& identifier = reading.file.identifier;
        if (!reading.checksumsPending.load())
          return store_.readStoredBytesTo(identifier, uint64_t(offset), length, write, restart);
        RecordedFile learned;
        Status read = store_.readStoredBytesTo(identifier, uint64_t(offset), length, write, restart, &learned);
        // The first range read whole brings them; the report reads them once the object is done.
        if (read.ok() && reading.checksumsPending.exchange(false)) {
          std::lock_guard<std::mutex> lock(mutex_);
          reading.file.checksum = learned.checksum;
          reading.file.contentMd5 = learned.contentMd5;
        }
        return read;
      };
      cloud::ReadObjects(sizes, fetch, read, callbacks);
    });
  }

  // The file's reading once it is done; null for a file the store does not hold.
  Reading* wait(const std::string& identifier) {
    auto it = byIdentifier_.find(identifier);
    if (it == byIdentifier_.end()) return nullptr;
    Reading& reading = readings_[it->second];
    std::unique_lock<std::mutex> lock(mutex_);
    readDone_.wait(lock, [&] { return reading.done; });
    if (reading.status.ok() && !reading.counted) {
      reading.counted = true;
      ++filesRead_;
      bytesRead_ += reading.sums.size;
    }
    return &reading;
  }

  // A failed reading as an error naming the object, once; true when the reading failed.
  bool readFailed(Reading& reading) {
    if (reading.status.ok()) return false;
    if (!reading.failureReported)
      report_.LogError(
          Format("Failed to read %s. details: %s", reading.file.identifier.c_str(), reading.status.message().c_str()));
    reading.failureReported = true;
    return true;
  }

  std::string dataIdentifier(const std::string& name) { return path::join(store_.getDataPath(), name); }

  // The chunks of the store, for the checkpoints' record check: two small ranged reads each.
  class StoredChunkLengths final : public VerifyDB::ChunkLengths {
   public:
    explicit StoredChunkLengths(StoreVerify& verify) : verify_(verify) {}
    bool Open(const std::string& chunkName) override {
      auto it = verify_.dataFiles_.find(chunkName);
      if (it == verify_.dataFiles_.end()) return false;
      identifier_ = it->second.identifier;
      size_ = int64_t(it->second.size);
      return true;
    }
    // As from a file: the bytes beyond the object's end are 0.
    uint32_t ReadU32At(int64_t offset) override {
      uint8_t bytes[4] = {};
      if (offset < 0 || offset >= size_) return 0;
      const size_t length = size_t(std::min<int64_t>(sizeof bytes, size_ - offset));
      auto read = verify_.store_.readStoredBytes(identifier_, uint64_t(offset), length);
      if (!read.ok()) {
        verify_.report_.LogError(
            Format("Failed to read %s. details: %s", identifier_.c_str(), read.message().c_str()));
        return 0;
      }
      std::memcpy(bytes, read->data(), std::min(read->size(), sizeof bytes));
      return dbformat::LoadU32(bytes);
    }

   private:
    StoreVerify& verify_;
    std::string identifier_;
    int64_t size_ = 0;
  };

  void verifyCheckpoints() {
    report_.LogInfo("\nVerifying integrity of checkpoints\n");
    StoredChunkLengths chunks(*this);
    for (const char* name : {dbformat::kWriterCheckpoint, dbformat::kChaserCheckpoint, dbformat::kTruncateCheckpoint}) {
      const std::string identifier = dataIdentifier(name);
      Reading* reading = wait(identifier);
      Result<int64_t> value = Status::Error(
          Format("the checkpoint file %s is missing from the store: a restore needs it", identifier.c_str()));
      if (reading && readFailed(*reading)) {
        report_.PrintItem(Format("%s checkpoint", name), VerifyDB::Mark::Failed);
        continue;
      }
      if (reading) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, reading->bytes.data(), std::min(reading->bytes.size(), sizeof bytes));
        value = int64_t(dbformat::LoadU64(bytes));
      }
      report_.VerifyCheckpointValue(chunks, name, value, lastChunk_);
    }
  }

  void verifyChunks() {
    report_.LogInfo("\nVerifying integrity of chunks\n");
    int64_t expected = 0;
    for (size_t i = 0; i < chunks_.size(); ++i) {
      Reading& reading = *wait(dataFiles_.at(chunks_[i]).identifier);
      if (readFailed(reading)) {
        report_.PrintItem(reading.name, VerifyDB::Mark::Failed);
        expected = dbformat::ChunkNumberFromName(reading.name) + 1;
        continue;
      }
      const RestoreDigest::Sums& sums = reading.sums;
      VerifyDB::ChunkScan scan;
      scan.header.startNumber = dbformat::LoadU32(sums.head.data() + 6);
      scan.header.endNumber = dbformat::LoadU32(sums.head.data() + 10);
      // The last chunk may have been copied while it was written: it carries no hash yet.
      scan.hashed = i + 1 < chunks_.size();
      scan.hash.stored = sums.tail;
      scan.hash.computed = sums.size >= 16 ? digestOf(sums.beforeTail) : Md5Of("");
      int64_t end = report_.VerifyChunkIntegrity(reading.file.identifier, expected, scan);
      expected = report_.NextExpectedChunk(expected, end);
    }
  }

  void verifyIndex() {
    std::unique_ptr<platform::FileReader> indexMap;
    std::string missing;
    const std::string identifier = path::join(store_.getIndexPath(), dbformat::kIndexMapFileName);
    Reading* reading = wait(identifier);
    if (!reading) {
      missing = Format("%s is missing from the store: a restore needs it", identifier.c_str());
    } else if (readFailed(*reading)) {
      missing = "it could not be read";
    } else if (reading->bytes.size() != reading->sums.size) {
      missing = Format("it holds %llu bytes, more than an index map does", (unsigned long long)reading->sums.size);
    } else {
      indexMap = std::make_unique<BytesReader>(identifier, reading->bytes);
    }
    if (!indexMap) {
      report_.LogInfo("\nVerifying integrity of index files\n");
      report_.PrintItem("indexmap", VerifyDB::Mark::Failed);
      report_.LogError(Format("Failed to read indexmap file. details: %s", missing.c_str()));
      return;
    }
    StoredChunkLengths chunks(*this);
    auto scanPTable = [this](const std::string& name) {
      VerifyDB::PTableScan scan;
      Reading* ptable = IsPlainFileName(name, "/\\") ? wait(path::join(store_.getIndexPath(), name)) : nullptr;
      if (!ptable) {
        scan.openError = "the store holds no such file";
      } else if (readFailed(*ptable)) {
        scan.openError = "it could not be read";
      } else {
        scan.hash.stored = ptable->sums.tail;
        scan.hash.computed = ptable->sums.size >= 16 ? digestOf(ptable->sums.beforeTail) : Md5Of("");
      }
      return scan;
    };
    report_.VerifyIndex(std::move(indexMap), "", scanPTable, chunks, lastChunk_);
  }

  // What the store recorded at upload time, for every file read.
  void verifyUploads() {
    report_.LogInfo("\nVerifying the stored files against what was uploaded\n");
    size_t unrecorded = 0;
    for (Reading& slot : readings_) {
      Reading& reading = *wait(slot.file.identifier);
      if (readFailed(reading)) {
        report_.PrintItem(reading.file.identifier, VerifyDB::Mark::Failed);
        continue;
      }
      std::vector<std::string> problems;
      const RestoreDigest::Sums& sums = reading.sums;
      if (!reading.file.contentMd5)
        ++unrecorded;
      else if (*reading.file.contentMd5 != sums.content)
        problems.push_back(Format("The bytes of %s do not match its recorded content MD5. Expected checksum: %s "
                                  "Actual checksum: %s.",
                                  reading.file.identifier.c_str(), reading.file.contentMd5->c_str(),
                                  sums.content.c_str()));
      // What the checksum stands for: the footer hash of a completed chunk, the content of any other file.
      const bool chunk = IsChunk(reading.name);
      const std::string expected = chunk ? (allZero(sums.tail) ? "" : HexEncode(sums.tail)) : sums.content;
      const std::string recorded = reading.file.checksum.value_or("");
      const bool lastChunk = dbformat::IsChunkFileName(reading.name) && reading.name == chunks_.back();
      if (recorded.empty()) {
        if (!(lastChunk && expected.empty()))
          problems.push_back(Format("%s is stored without a checksum.", reading.file.identifier.c_str()));
      } else if (recorded != expected) {
        problems.push_back(Format("The stored checksum of %s does not match %s. Expected checksum: %s Actual "
                                  "checksum: %s.",
                                  reading.file.identifier.c_str(),
                                  chunk ? "the hash in its footer" : "its content", recorded.c_str(),
                                  expected.empty() ? "none" : expected.c_str()));
      }
      report_.PrintItem(reading.file.identifier, problems.empty() ? VerifyDB::Mark::Passed : VerifyDB::Mark::Failed);
      for (const std::string& problem : problems) report_.LogError(problem);
    }
    if (unrecorded > 0)
      report_.LogWarning(Format("%zu stored files carry no content MD5 (they were stored by an earlier version): "
                                "their bytes cannot be checked against the upload.",
                                unrecorded));
  }

  void verifyLeftovers() {
    report_.LogInfo("\nLooking for what interrupted runs left in the store\n");
    if (leftovers_.empty() && unfinished_.empty()) {
      report_.PrintItem("leftovers", VerifyDB::Mark::Passed);
      return;
    }
    for (const RecordedFile& file : leftovers_) {
      report_.PrintItem(file.identifier, VerifyDB::Mark::Warning);
      report_.LogWarning(Format("%s is %s.", file.identifier.c_str(), file.leftover.c_str()));
    }
    for (const UnfinishedUpload& upload : unfinished_) {
      report_.PrintItem(upload.identifier, VerifyDB::Mark::Warning);
      report_.LogWarning(Format("%s has an unfinished multipart upload begun %s, left by an interrupted backup.",
                                upload.identifier.c_str(), upload.initiated.c_str()));
    }
  }

  VerifyDB report_;
  BackupDestination& store_;
  StoreOutput output_;
  StoreVerifySettings settings_;
  TransferProgress progress_{output_.progress};
  std::map<std::string, RecordedFile> dataFiles_, indexFiles_;  // by name, in byte order
  std::vector<std::string> chunks_;
  std::vector<RecordedFile> leftovers_;
  std::vector<UnfinishedUpload> unfinished_;
  int64_t lastChunk_ = -1;
  std::deque<Reading> readings_;  // stable addresses for the reader's threads
  std::map<std::string, size_t> byIdentifier_;
  std::mutex mutex_;  // guards the done fields of readings_
  std::condition_variable readDone_;
  std::jthread reader_;
  size_t filesRead_ = 0;
  uint64_t bytesRead_ = 0;
};

}  // namespace

void StoreVerifySettings::Declare(FlagSet& flags) {
  flags.Uint64("readconcurrency", &ReadConcurrency, kDefaultConcurrency);
  flags.Bool("treatwarningsaserrors", &TreatWarningsAsErrors, false);
}

int RunStoreVerify(Ui& ui, const Config& config, const StoreOptions& options, const StoreVerifySettings& settings) {
  ConsoleStoreLog log;
  TerminalProgress progress;
  auto store = options.Make({log, progress});
  if (!store.ok()) {
    ui.Error(store.message());
    return 1;
  }
  if (Status ready = (*store)->setup(); !ready.ok()) {
    ui.Error("[error] " + ready.message());
    return 1;
  }
  StoreVerify verify(ui, config, **store, {log, progress}, settings);
  if (!verify.report().OpenLogFile()) return 1;
  int code = verify.Run();
  verify.report().CloseLogFile();
  return code;
}

}  // namespace vantry
