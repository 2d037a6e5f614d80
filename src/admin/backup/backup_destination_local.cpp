#include "admin/backup/backup_destination_local.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/guarded_async.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "platform/direct_io.h"
#include "platform/files.h"
#include "platform/move_in.h"
#include "utils/progress.h"
#include "utils/restore_check.h"
#include "utils/checksums.h"
#include "utils/directories.h"
#include "utils/leftovers.h"
#include "utils/paths.h"
#include "platform/utf8_path.h"

namespace vantry {

namespace {

// Hands what a copy has put into its target to `written`, in file order, from a thread of its
// own that reads the target back a little behind the copy, while the pages are still in the
// cache: the source is read once, by the copy, and what is handed on is what the target holds.
// Given the source as well, it compares the two as it goes.
class ReadBehind {
 public:
  ReadBehind(platform::File& target, std::function<void(const char*, size_t)> written,
             platform::File* source = nullptr)
      : target_(target), source_(source), written_(std::move(written)), thread_([this] { run(); }) {}
  ReadBehind(const ReadBehind&) = delete;
  ReadBehind& operator=(const ReadBehind&) = delete;
  ~ReadBehind() { (void)Finish(); }

  // The target holds its first `offset` bytes.
  void Reached(uint64_t offset) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reached_ = offset;
    }
    changed_.notify_all();
  }

  // Nothing more will be reached: the thread hands on the rest and ends, its buffer with it,
  // while the copy waits for its end.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  // Waits until every byte reached has been handed on; the error of a read, if one failed.
  Status Finish() {
    Close();
    if (thread_.joinable()) thread_.join();
    return status_;
  }

  // Once finished: the first offset where the target differs from the source, if it does.
  std::optional<uint64_t> Difference() const { return difference_; }

 private:
  // Small enough to stay in the processor's cache between the read and the hashing.
  static constexpr size_t kStep = size_t(1) << 20;

  void compare(const char* written, size_t count, uint64_t offset, char* read) {
    if (difference_) return;
    auto got = source_->ReadAt(read, count, offset);
    const size_t comparable = got.ok() ? std::min(*got, count) : 0;
    if (comparable == count && std::memcmp(written, read, count) == 0) return;
    size_t same = 0;
    while (same < comparable && written[same] == read[same]) ++same;
    difference_ = offset + same;
  }

  void run() {
    std::unique_ptr<char[]> buffer(new char[kStep]);
    std::unique_ptr<char[]> read(source_ ? new char[kStep] : nullptr);
    for (uint64_t handed = 0;;) {
      uint64_t reached;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return reached_ > handed || finished_; });
        if (reached_ <= handed) return;
        reached = reached_;
      }
      while (handed < reached) {
        auto got = target_.ReadAt(buffer.get(), size_t(std::min<uint64_t>(kStep, reached - handed)), handed);
        if (got.ok() && *got == 0)
          got = Status::Error(Format("read %s: the file ended after %llu of the %llu bytes written",
                                     target_.Path().c_str(), (unsigned long long)handed, (unsigned long long)reached));
        if (!got.ok()) {
          status_ = got.status();
          return;
        }
        written_(buffer.get(), *got);
        if (source_) compare(buffer.get(), *got, handed, read.get());
        handed += *got;
      }
    }
  }

  platform::File& target_;
  platform::File* source_;
  std::function<void(const char*, size_t)> written_;
  std::optional<uint64_t> difference_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t reached_ = 0;
  bool finished_ = false;
  Status status_;
  std::thread thread_;  // last: started once everything it uses is there
};

// Whether the file ends in a footer hash: at least 16 bytes, the last 16 not all zero.
Result<bool> endsInHash(const std::string& path) {
  auto file = platform::File::OpenRead(path);
  if (!file.ok()) return file.status();
  auto size = file->Size();
  if (!size.ok()) return size.status();
  char tail[16] = {};
  if (*size < sizeof(tail)) return false;
  auto got = file->ReadAt(tail, sizeof(tail), *size - sizeof(tail));
  if (!got.ok()) return got.status();
  return std::any_of(tail, tail + *got, [](char c) { return c != 0; });
}

using ByteSink = std::function<void(const char*, size_t)>;

// A copy whose bytes are all in its temporary file; End makes that file the target.
class CopyInFlight {
 public:
  CopyInFlight(platform::File in, PartialFile partial, std::string target, ProgressDisplay& display)
      : in_(std::move(in)),
        out_(std::move(partial.file)),
        lock_(std::move(partial.lock)),
        partial_(out_.Path()),
        target_(std::move(target)),
        directory_(path::dir(target_)),
        display_(display) {}
  CopyInFlight(const CopyInFlight&) = delete;
  CopyInFlight& operator=(const CopyInFlight&) = delete;

  uint64_t Size() const { return size_; }
  // Whether the source was in the system's cache when the copy began.
  bool FromCache() const { return fromCache_; }

  // Fills the temporary file from the source, with the progress display; with `written` set, the
  // bytes that land in the target are handed to it, read back behind the copy, and with compare
  // they are compared with the source's.
  Status Fill(uint64_t size, const ByteSink& written, bool compare) {
    size_ = size;
    fromCache_ = in_.LikelyCached(size);
    TransferProgress progress(display_);
    progress.Start(size);
    if (written) behind_.emplace(out_, written, compare ? &in_ : nullptr);
    uint64_t reached = 0;
    Status done = platform::CopyContent(in_, out_, size, [&](uint64_t n) {
      progress.Add(n);
      reached += n;
      if (behind_) behind_->Reached(reached);
    });
    if (done.ok()) {
      if (behind_) behind_->Close();
      progress.Finish();
      return done;
    }
    return discard(done);
  }

  // Once ended: the first offset where the target differs from the source, when compared.
  std::optional<uint64_t> Difference() const { return behind_ ? behind_->Difference() : std::nullopt; }

  // The flush, the rename over the target and the flush of the directory, in two steps: the
  // target is never replaced before its new bytes are on stable storage.
  Status Flush() {
    Status done = out_.Sync();
    return done.ok() ? done : discard(done);
  }
  // Once flushed: the last bytes handed on (the hashing has mostly kept up with the copy), the
  // rename and the flush of the directory.
  Status Place() {
    Status done = behind_ ? behind_->Finish() : Status::Ok();
    if (!done.ok()) return discard(done);
    (void)in_.Close();
    done = out_.Close();
    if (!done.ok()) return discard(done);
    Status renamed = platform::RenameReplacing(partial_, target_);
    if (!renamed.ok()) return discard(renamed);
    return platform::SyncDirectory(directory_);
  }
  Status End() {
    Status flushed = Flush();
    return flushed.ok() ? Place() : flushed;
  }

  // Gives the copy up: the target keeps what it held.
  void Discard() { (void)discard(Status::Ok()); }

 private:
  Status discard(Status failure) {
    if (behind_) (void)behind_->Finish();
    (void)in_.Close();
    (void)out_.Close();
    (void)platform::RemoveFile(partial_);
    return failure;
  }

  platform::File in_, out_;
  // Held until the temporary file is renamed or removed, after its handle is closed.
  platform::EntryLock lock_;
  std::string partial_, target_, directory_;
  ProgressDisplay& display_;
  std::optional<ReadBehind> behind_;  // after the files it reads
  uint64_t size_ = 0;
  bool fromCache_ = false;
};

Result<std::unique_ptr<CopyInFlight>> startCopy(const std::string& source, const std::string& target,
                                                ProgressDisplay& display, const ByteSink& written,
                                                bool compare = false) {
  auto in = platform::File::OpenRead(source);
  if (!in.ok()) return in.status();
  auto size = in->Size();
  if (!size.ok()) return size.status();
  auto out = CreatePartialFile(target);
  if (!out.ok()) return out.status();
  auto copy = std::make_unique<CopyInFlight>(std::move(*in), std::move(*out), target, display);
  if (Status filled = copy->Fill(*size, written, compare); !filled.ok()) return filled;
  return copy;
}

}  // namespace

// The ends of copies, each on a thread of its own, started together in batches, as one sync
// would flush them: a flush issued after each file makes the disk switch between reading the
// next file and writing the last one, which costs more than the two done in turn; a batch of
// flushes lets it write in long runs. Copies whose sources came from the system's cache leave the
// disk free, so a batch of only those starts once it holds a few hundred MiB, and the disk
// writes while the next ones are copied. A batch starts once the flushes of the batch before it
// are done, which the copies made in between have mostly given time to; the rest of an end (the
// hashing of what was written catching up, the rename, the check) goes on meanwhile, so that the
// hashing of several files overlaps the copies. An end puts its copy in place only once every
// end of the batches before it has ended well. The ends not yet settled are bounded, so that the
// open files, threads and data waiting for the disk stay bounded too.
class BackupDestinationLocal::CopyEnds {
 public:
  CopyEnds() = default;
  CopyEnds(const CopyEnds&) = delete;
  CopyEnds& operator=(const CopyEnds&) = delete;
  // The ends still queued belong to a run that did not wait for them, one that failed: they never
  // start, and the targets keep what they held.
  ~CopyEnds() {
    while (!running_.empty()) settle(running_.begin());
    discardQueued();
  }

  // bytes: the copy's size; fromCache: whether its source was read from the system's cache.
  // flush and place are the two steps of the end; discard gives the copy up.
  void Start(std::string identifier, uint64_t bytes, bool fromCache, std::function<Status()> flush,
             std::function<Status()> place, std::function<void()> discard) {
    queued_.push_back({std::move(identifier), started_++, std::move(flush), std::move(place), std::move(discard)});
    queuedBytes_ += bytes;
    queuedFromDisk_ = queuedFromDisk_ || !fromCache;
    if (queued_.size() >= kBatch || (!queuedFromDisk_ && queuedBytes_ >= kCachedBatchBytes)) launch();
  }

  std::optional<CopyFailure> Settle(bool wait) {
    if (wait) launch();
    for (auto it = running_.begin(); it != running_.end();) {
      if (wait || it->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        it = settle(it);
      else
        ++it;
    }
    return failure_;
  }

 private:
  static constexpr size_t kBatch = 16;
  static constexpr size_t kMaxUnsettled = 3 * kBatch;
  static constexpr uint64_t kCachedBatchBytes = uint64_t(512) << 20;

  // The ends of one batch and of every batch before it: whether all of them ended well, once
  // they have ended.
  class Gate {
   public:
    Gate(std::shared_ptr<Gate> before, size_t ends) : before_(std::move(before)), left_(ends) {}
    std::shared_ptr<Gate> Before() const { return before_; }
    void Ended(bool well) {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = failed_ || !well;
      if (--left_ == 0) changed_.notify_all();
    }
    bool WaitWell() {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return left_ == 0; });
      return !failed_;
    }

   private:
    std::shared_ptr<Gate> before_;  // ended (and told) before this one's ends are put in place
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t left_;
    bool failed_ = false;
  };

  struct Queued {
    std::string identifier;
    uint64_t order;
    std::function<Status()> flush, place;
    std::function<void()> discard;
  };
  struct Running {
    std::string identifier;
    uint64_t order;
    std::future<Status> done;
    std::shared_future<Status> flushed;
    bool ofLastBatch;
  };
  using Iterator = std::list<Running>::iterator;

  void launch() {
    // The flushes of the last batch first; an end that runs only when waited for (no thread could
    // be had) runs now, in order.
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->done.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
        it = settle(it);
        continue;
      }
      if (it->ofLastBatch && !it->flushed.get().ok()) {
        it = settle(it);
        continue;
      }
      it->ofLastBatch = false;
      ++it;
    }
    while (!running_.empty() && running_.size() + queued_.size() > kMaxUnsettled) settle(running_.begin());
    // After a failure the run ends: no further copy takes its target's place.
    if (failure_) return discardQueued();
    if (queued_.empty()) return;
    gate_ = std::make_shared<Gate>(gate_, queued_.size());
    for (Queued& q : queued_) start(std::move(q));
    queued_.clear();
    queuedBytes_ = 0;
    queuedFromDisk_ = false;
  }

  void discardQueued() {
    for (Queued& q : queued_)
      if (q.discard) q.discard();
    queued_.clear();
    queuedBytes_ = 0;
    queuedFromDisk_ = false;
  }

  // Tells the waiting side of one end what became of it, exactly once each, whatever the steps
  // throw.
  class Told {
   public:
    Told(std::promise<Status>& flushed, Gate& gate) : flushed_(flushed), gate_(gate) {}
    Told(const Told&) = delete;
    Told& operator=(const Told&) = delete;
    ~Told() {
      if (!flushTold_) flushed_.set_value(Status::Error("the end of the copy stopped"));
      if (!endTold_) gate_.Ended(false);
    }
    void Flushed(const Status& status) {
      flushTold_ = true;
      flushed_.set_value(status);
    }
    void Ended(bool well) {
      endTold_ = true;
      gate_.Ended(well);
    }

   private:
    std::promise<Status>& flushed_;
    Gate& gate_;
    bool flushTold_ = false, endTold_ = false;
  };

  // One end, on its thread: the flush, told at once; then, once every end of the batches before
  // has ended well, the rest of it, or else the copy given up.
  static Status end(const Queued& queued, std::promise<Status>& flushed, Gate& gate) {
    Told told(flushed, gate);
    Status done = queued.flush();
    told.Flushed(done);
    if (done.ok() && gate.Before() && !gate.Before()->WaitWell()) {
      if (queued.discard) queued.discard();
      told.Ended(false);
      return Status::Ok();
    }
    if (done.ok()) done = queued.place();
    told.Ended(done.ok());
    return done;
  }

  void start(Queued queued) {
    auto flushed = std::make_shared<std::promise<Status>>();
    running_.push_back({queued.identifier, queued.order, {}, flushed->get_future().share(), true});
    auto work = [queued = std::move(queued), flushed, gate = gate_] { return end(queued, *flushed, *gate); };
    // Where no thread can be had, the end runs when it is settled.
    running_.back().done =
        StartGuarded(std::move(work), [](const std::string& reason) { return Status::Error(reason); });
  }

  Iterator settle(Iterator it) {
    Status ended = it->done.get();
    // Ends are settled out of order: of two failures, the earlier copy's is told.
    if (!ended.ok() && (!failure_ || it->order < failedAt_)) {
      failure_ = CopyFailure{it->identifier, ended};
      failedAt_ = it->order;
    }
    return running_.erase(it);
  }

  std::vector<Queued> queued_;
  uint64_t queuedBytes_ = 0;
  bool queuedFromDisk_ = false;  // a queued copy's source was read from the disk
  std::list<Running> running_;
  std::shared_ptr<Gate> gate_;  // of the last batch started
  uint64_t started_ = 0;
  std::optional<CopyFailure> failure_;
  uint64_t failedAt_ = 0;
};

Status CopyFileWithProgress(const std::string& source, const std::string& target, ProgressDisplay& progress,
                            const std::function<void(const char*, size_t)>& written) {
  auto copy = startCopy(source, target, progress, written);
  if (!copy.ok()) return copy.status();
  return (*copy)->End();
}

BackupDestinationLocal::BackupDestinationLocal(std::string dataPath, std::string indexPath, StoreOutput output)
    : dataPath_(std::move(dataPath)), indexPath_(std::move(indexPath)), output_(output) {}

BackupDestinationLocal::~BackupDestinationLocal() = default;

void BackupDestinationLocal::overlapCopies() {
  if (!ends_) ends_ = std::make_unique<CopyEnds>();
}

std::optional<CopyFailure> BackupDestinationLocal::settleCopies(bool wait) {
  if (!ends_) return std::nullopt;
  return ends_->Settle(wait);
}

Status BackupDestinationLocal::copy(const std::string& source, const std::string& target,
                                    const std::string& identifier, const ByteSink& written,
                                    std::function<Status(std::optional<uint64_t> difference)> check, bool compare) {
  auto started = startCopy(source, target, output_.progress, written, compare);
  if (!started.ok()) return started.status();
  std::shared_ptr<CopyInFlight> copy = std::move(*started);
  auto place = [copy, check = std::move(check)]() -> Status {
    Status placed = copy->Place();
    if (placed.ok() && check) placed = check(copy->Difference());
    return placed;
  };
  if (!ends_) {
    Status flushed = copy->Flush();
    return flushed.ok() ? place() : flushed;
  }
  ends_->Start(identifier, copy->Size(), copy->FromCache(), [copy] { return copy->Flush(); }, std::move(place),
               [copy] { copy->Discard(); });
  return Status::Ok();
}

Status BackupDestinationLocal::copyFile(const std::string& localPath, const std::string& identifier) {
  return copy(localPath, identifier, identifier, nullptr, nullptr, false);
}

Status BackupDestinationLocal::moveFile(const std::string& localPath, const std::string& identifier) {
  uint64_t size = 0;
  {
    // Opening for writing would create a missing file, which would then be stored empty.
    auto existing = platform::DirectFile::OpenRead(localPath);
    if (!existing.ok()) return existing.status();
    // Flushed before it takes the target's name, as a copy is.
    auto file = platform::DirectFile::OpenWrite(localPath);
    if (!file.ok()) return file.status();
    auto got = file->Size();
    if (!got.ok()) return got.status();
    size = *got;
    if (Status outcome = file->Sync(); !outcome.ok()) return outcome;
    if (Status outcome = file->Close(); !outcome.ok()) return outcome;
  }
  // Put in place only after every copy before it, as a copy's end would be; after a failure, not
  // at all (the failure is told when the copies are settled).
  if (ends_ && ends_->Settle(true)) return Status::Ok();
  // A copy would be made in the store's directory and get its group and permissions; the moved
  // file gets them too.
  auto moved = platform::MoveInAsNewFile(localPath, identifier);
  if (!moved.ok()) return moved.status();
  if (!*moved) return copyFile(localPath, identifier);
  TransferProgress progress(output_.progress);
  progress.Start(size);
  progress.Add(size);
  progress.Finish();
  return platform::SyncDirectory(path::dir(identifier));
}

Status BackupDestinationLocal::createDirectoryIfNotExists(const std::string& directory) {
  return CreateDirectoryIfNotExists(directory);
}

Status BackupDestinationLocal::deleteFile(const std::string& identifier) {
  return platform::RemoveFile(identifier);
}

Status BackupDestinationLocal::deleteFiles(const std::string& directory) { return DeleteDirectoryContents(directory); }

Result<std::string> BackupDestinationLocal::getMD5(const std::string& identifier) {
  return GetMD5Checksum(identifier, output_.log);
}

Result<std::vector<std::string>> BackupDestinationLocal::listFiles(const std::string& directory) {
  auto names = ListRegularFiles(directory);
  if (!names.ok()) return names.status();
  std::vector<std::string> identifiers;
  identifiers.reserve(names->size());
  for (const auto& name : *names) identifiers.push_back(path::join(directory, name));
  return identifiers;
}

Result<std::vector<StoredFile>> BackupDestinationLocal::listStoredFiles(const std::string& directory) {
  auto entries = ListEntries(directory);
  if (!entries.ok()) return entries.status();
  std::vector<StoredFile> files;
  for (const DirectoryEntry& e : *entries) {
    // Subdirectories are other places of the store (the index directory, mostly).
    if (e.kind == DirectoryEntry::Kind::Directory) continue;
    StoredFile f{path::join(directory, e.name), e.size, e.kind == DirectoryEntry::Kind::File, ""};
    if (IsPartialFileName(e.name)) f.leftover = "an unfinished copy left by an interrupted backup";
    files.push_back(std::move(f));
  }
  return files;
}

Result<std::string> BackupDestinationLocal::readStoredBytes(const std::string& identifier, uint64_t offset,
                                                            size_t length) {
  auto file = platform::File::OpenRead(identifier);
  if (!file.ok()) return file.status();
  std::string bytes(length, '\0');
  size_t got = 0;
  while (got < length) {
    auto got2 = file->ReadAt(bytes.data() + got, length - got, offset + got);
    if (!got2.ok()) return got2.status();
    if (*got2 == 0) break;
    got += *got2;
  }
  bytes.resize(got);
  return bytes;
}

Status BackupDestinationLocal::renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) {
  Status renamed = platform::RenameReplacing(oldIdentifier, newIdentifier);
  if (!renamed.ok()) return renamed;
  return platform::SyncDirectory(path::dir(newIdentifier));
}

Result<std::unique_ptr<RunLock>> BackupDestinationLocal::lock(bool writing) {
  return LockLocalDirectories({{dataPath_, "the backup directory " + dataPath_ + " [local]"},
                               {indexPath_, "the backup index directory " + indexPath_ + " [local]"}},
                              writing);
}

std::vector<Leftover> BackupDestinationLocal::removeLeftovers() {
  std::vector<Leftover> removed;
  std::vector<std::string> directories = {dataPath_};
  if (path::clean(indexPath_) != path::clean(dataPath_)) directories.push_back(indexPath_);
  for (const std::string& directory : directories) {
    for (auto& dead : FindDeadPartialFiles(directory)) {
      Status removal = platform::RemoveFile(dead.path);
      // Gone already: nothing is left behind.
      if (removal.kind() == StatusKind::NotFound) removal = Status::Ok();
      removed.push_back({dead.path, "partial copy", dead.pid, removal});
    }
  }
  return removed;
}

Status BackupDestinationLocal::retrieveFile(const std::string& identifier, const std::string& localDirectory,
                                            const ExpectedFile& expected) {
  const std::string name = path::base(identifier);
  Status plain = CheckPlainFileName(name);
  if (!plain.ok()) return plain;
  if (IsPartialFileName(name))
    return Status::Error(Format("%s is an unfinished copy left by an interrupted backup, not a file of the backup",
                                identifier.c_str()));
  const std::string target = path::join(localDirectory, name);
  // A local store keeps no checksum beside its files. What is written is read back behind the
  // copy: a completed chunk, a PTable and the index map carry hashes of their own, which tell a
  // damaged copy; the other files are compared with the store's bytes as they were read. The
  // digest lives as long as the end of the copy that checks it.
  using Kind = ExpectedFile::Format;
  bool ownHash = expected.format == Kind::PTable || expected.format == Kind::IndexMap;
  if (dbformat::IsChunkFileName(name) && (expected.format == Kind::Unknown || expected.format == Kind::Chunk)) {
    auto completed = endsInHash(identifier);
    if (!completed.ok()) return completed.status();
    ownHash = *completed;
  }
  // Only what carries a hash is hashed; the others need their length and first and last bytes.
  auto digest = std::make_shared<RestoreDigest>(ownHash);
  ByteSink hash = [digest](const char* data, size_t n) { digest->Update(data, n); };
  auto verify = [identifier, digest, expected](std::optional<uint64_t> difference) {
    if (difference)
      return Status::Error(Format("%s was not written as it was read: the bytes differ from offset %llu",
                                  identifier.c_str(), (unsigned long long)*difference));
    return VerifyRestoredFile(identifier, *digest, StoredChecksum{}, expected);
  };
  return copy(identifier, target, identifier, hash, verify, !ownHash);
}

}  // namespace vantry
