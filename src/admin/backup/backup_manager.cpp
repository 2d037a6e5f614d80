#include "admin/backup/backup_manager.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "admin/backup/chunk_checks.h"
#include "admin/backup/preflight.h"
#include "base/guarded_async.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "utils/copies.h"
#include "utils/directories.h"
#include "utils/paths.h"
#include "utils/patterns.h"

namespace vantry {

namespace {

bool confirmed(Ui& ui, const char* abortNotice) {
  if (AskYesNo(ui, "Are you sure you want to continue?")) return true;
  ui.Info(abortNotice);
  return false;
}

// Prints the error line of a phase; the run stops with it.
bool failWith(Ui& ui, const std::string& message) {
  ui.Error(message);
  return false;
}

enum class Checksum { File, Chunk };

// The checksum of a source file and of its stored copy; empty when there is none.
struct Sums {
  std::string source;
  std::string stored;
};

// How a stored identifier and one formed from a source name are matched: by the local file
// system's rule for names, as the source's names are one file there exactly when their keys are
// one.
std::string keyOf(const std::string& identifier) {
  return path::dir(identifier) + "/" + platform::PathElementKey(path::base(identifier));
}

// The copies of one backup run: which identifiers they handled and which of them replace a
// stored version, the checks of the chunks copied, and the errors of the phases whose copies
// may still end later.
class BackupCopies {
 public:
  BackupCopies(BackupSource& src, BackupDestination& dst, Ui& ui, bool differential)
      : src_(src),
        dst_(dst),
        ui_(ui),
        differential_(differential),
        kind_(dst.getModuleName()),
        checks_(size_t(std::clamp(platform::AvailableCores() / 2, 1, 8))) {}

  bool Differential() const { return differential_; }

  // The two checksums come from different places (often two disks, or a disk and the network),
  // so they are asked for at the same time. A stored checksum that cannot be had is an unknown
  // one: the file is copied.
  Sums SumsOf(const std::string& read, const std::string& stored, Checksum checksum) {
    auto storedSum = StartGuarded(
        [this, &stored] {
          Result<std::string> sum = dst_.getMD5(stored);
          return sum.ok() ? *sum : std::string();
        },
        [](const std::string&) { return std::string(); });
    Sums sums;
    sums.source = checksum == Checksum::Chunk ? src_.getChunkMD5(read) : src_.getFileMD5(read);
    sums.stored = storedSum.get();
    return sums;
  }

  // One file: shown as the operator knows it, read from `read`, stored in the target directory;
  // ahead holds its checksums when they were computed beforehand. With move, `read` is a private
  // copy that the store may take as it is.
  bool CopyOne(const std::string& shown, const std::string& read, const std::string& targetDir, Checksum checksum,
               const char* copyError, std::optional<Sums> ahead, bool move) {
    if (!Settled(false)) return false;
    ReportChecks(false);
    const std::string stored = path::join(targetDir, path::base(read));
    std::string target = stored;
    std::string label;
    // Completed chunks are checked against their footer hash on their way into the store; the
    // engine checks them itself for a store that does not (full backups queue them ahead). A
    // chunk found completed when it was checked ahead needs no other check, and its checksums
    // stay as they were; one that was still being written then is looked at now.
    bool checkedAhead = false;
    if (auto early = earlySums_.find(read); early != earlySums_.end()) {
      checks_.Ensure(read);
      const Sums sums = early->second.get();
      checkedAhead = !sums.source.empty();
      if (checkedAhead && differential_) ahead = sums;
    }
    bool check = checksum == Checksum::Chunk && !dst_.checksChunksWhileCopying() &&
                 dbformat::IsChunkFileName(path::base(read)) && !checkedAhead;
    if (differential_) {
      visited_.insert(keyOf(stored));
      const Sums sums = ahead ? *ahead : SumsOf(read, stored, checksum);
      if (sums.source.empty()) check = false;
      if (!sums.source.empty() && sums.source == sums.stored) {
        ui_.Info(Format("\n%s -> %s [%s] (skipped)", shown.c_str(), stored.c_str(), kind_.c_str()));
        return true;
      }
      if (!sums.stored.empty()) {
        updated_.push_back(stored);
        target = stored + ".updated";
        label = "(updated)";
      } else {
        label = "(new)";
      }
    }
    ui_.Info(Format("\n%s -> %s [%s] %s", shown.c_str(), target.c_str(), kind_.c_str(), label.c_str()));
    copyErrors_[target] = copyError;
    // A private copy is checked before it is moved, where it is.
    if (check && move) {
      Status checked = CheckChunkFile(read);
      if (checked.kind() == StatusKind::Damaged)
        damaged(shown + " " + checked.message());
      else if (!checked.ok())
        damaged(shown + " could not be checked against the hash in its footer: " + checked.message());
    } else if (check) {
      checks_.Add(read, shown, position_);
    }
    Status copied = move ? dst_.moveFile(read, target) : dst_.copyFile(read, target);
    if (copied.kind() == StatusKind::Damaged) {
      // The copy is kept, and the run goes on to end as failed.
      damaged(shown + " " + copied.message());
      return true;
    }
    if (!copied.ok()) return failWith(ui_, Format(copyError, copied.message().c_str()));
    return true;
  }

  // For a store that does not check the chunks it receives, the chunks the copy will come to (at
  // their positions among the files of the chunk phase) are checked from the start, a few ahead
  // of the copy, so that hashing overlaps the other files' copies. Each check first reads the
  // checksums, which the copy takes over: a chunk is hashed when it is completed, and in a
  // differential backup only when its checksum differs from the stored one.
  void CheckAhead(const std::vector<std::string>& chunks, const std::string& targetDir) {
    if (dst_.checksChunksWhileCopying()) return;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const std::string& read = chunks[i];
      if (!dbformat::IsChunkFileName(path::base(read))) continue;
      auto sums = std::make_shared<std::promise<Sums>>();
      earlySums_.emplace(read, sums->get_future().share());
      const std::string stored = path::join(targetDir, path::base(read));
      checks_.Add(read, read, i, [this, read, stored, sums] {
        Sums found;
        try {
          found = differential_ ? SumsOf(read, stored, Checksum::Chunk) : Sums{src_.getChunkMD5(read), ""};
        } catch (...) {
          // A checksum that could not be had is an unknown one: the file is copied and checked then.
        }
        sums->set_value(found);
        return !found.source.empty() && found.source != found.stored;
      });
    }
  }
  bool ChecksAhead(const std::string& path) const { return earlySums_.count(path) > 0; }
  // The chunk phase has come to the file at this position.
  void Advance(size_t position) {
    position_ = position;
    checks_.Advance(position);
  }
  // Prints the errors of the checks that have ended; with wait, of all.
  void ReportChecks(bool wait) {
    for (const std::string& line : checks_.Take(wait)) {
      ui_.Error(line);
      ++damaged_;
    }
  }
  size_t Damaged() const { return damaged_; }

  // False, with the error of the file's phase printed, once the end of a copy that the store
  // finished after copyFile had returned has failed; with wait, after every copy has ended.
  bool Settled(bool wait) {
    auto failure = dst_.settleCopies(wait);
    if (!failure) return true;
    auto it = copyErrors_.find(failure->identifier);
    const char* copyError = it != copyErrors_.end() ? it->second : "[error] %s";
    return failWith(ui_, Format(copyError, failure->status.message().c_str()));
  }

  // By keyOf.
  const std::set<std::string>& Visited() const { return visited_; }
  const std::vector<std::string>& Updated() const { return updated_; }

 private:
  void damaged(const std::string& what) {
    ui_.Error("[error] " + what);
    ++damaged_;
  }

  BackupSource& src_;
  BackupDestination& dst_;
  Ui& ui_;
  bool differential_;
  std::string kind_;
  std::set<std::string> visited_;  // by keyOf
  std::vector<std::string> updated_;
  std::map<std::string, const char*> copyErrors_;              // by copy target
  std::map<std::string, std::shared_future<Sums>> earlySums_;  // by source path
  ChunkChecks checks_;  // after what its checks use
  size_t position_ = 0;
  size_t damaged_ = 0;
};

// In a differential backup, the checksums of the files of a phase are computed a few files ahead
// of the one being copied, so that hashing (or asking the store) overlaps the copies and the
// other files' hashing; the lines stay in the order of the files.
class SumsAhead {
 public:
  // sources: the files read, in the order of the phase; targetDir: where they are stored.
  SumsAhead(BackupCopies& copies, std::vector<std::string> sources, const std::string& targetDir, Checksum checksum)
      : copies_(copies), sources_(std::move(sources)), targetDir_(targetDir), checksum_(checksum) {}
  SumsAhead(const SumsAhead&) = delete;
  SumsAhead& operator=(const SumsAhead&) = delete;
  ~SumsAhead() {
    for (auto& [index, pending] : pending_) pending.wait();
  }
  // The sums of sources[index], when it is one of the files given; started now if not yet.
  std::optional<Sums> Get(size_t index) {
    if (!copies_.Differential() || index >= sources_.size()) return std::nullopt;
    for (size_t next = next_; next < std::min(sources_.size(), index + kAhead); ++next) {
      const std::string read = sources_[next], stored = path::join(targetDir_, path::base(read));
      // A checksum that could not be had is an unknown one: the file is copied.
      pending_.emplace(next, StartGuarded([this, read, stored] { return copies_.SumsOf(read, stored, checksum_); },
                                          [](const std::string&) { return Sums{}; }));
      next_ = next + 1;
    }
    auto it = pending_.find(index);
    if (it == pending_.end()) return std::nullopt;
    Sums sums = it->second.get();
    pending_.erase(it);
    return sums;
  }

 private:
  static constexpr size_t kAhead = 4;
  BackupCopies& copies_;
  std::vector<std::string> sources_;
  std::string targetDir_;
  Checksum checksum_;
  size_t next_ = 0;
  std::map<size_t, std::future<Sums>> pending_;
};

// The private copy of the last chunk, made on a thread of its own from the start of the chunk
// phase, so that the disk reads and writes it while the chunks before it go to the store. The
// engine takes it when it reaches the chunk; a copy that was never taken is removed.
class LastChunkCopy {
 public:
  LastChunkCopy(BackupSource& src, const std::string& path) : src_(src) {
    if (path.empty()) return;
    pending_ = StartGuarded([&src, path] { return src.copyToTempDir(path); },
                            [](const std::string& reason) -> Result<std::string> { return Status::Error(reason); });
  }
  LastChunkCopy(const LastChunkCopy&) = delete;
  LastChunkCopy& operator=(const LastChunkCopy&) = delete;
  ~LastChunkCopy() {
    // A copy that never started (no thread could be had) left nothing to remove.
    if (!taken_ && (!pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) == std::future_status::deferred))
      return;
    if (!taken_) taken_ = pending_.get();
    if (taken_->ok()) (void)src_.deleteDir(path::dir(**taken_));
  }
  Result<std::string> Take() {
    if (!taken_) taken_ = pending_.get();
    return *taken_;
  }
  // The copy's path once it is made, without waiting for it; null until then or when it failed.
  const std::string* Ready() {
    if (!taken_ && pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      taken_ = pending_.get();
    return taken_ && taken_->ok() ? &**taken_ : nullptr;
  }

 private:
  BackupSource& src_;
  std::future<Result<std::string>> pending_;
  std::optional<Result<std::string>> taken_;
};

// Declared after the run's locks: the copies that a failure left running end before the locks
// are released.
class CopiesEndFirst {
 public:
  explicit CopiesEndFirst(BackupDestination& dst) : dst_(dst) {}
  CopiesEndFirst(const CopiesEndFirst&) = delete;
  CopiesEndFirst& operator=(const CopiesEndFirst&) = delete;
  ~CopiesEndFirst() { (void)dst_.settleCopies(true); }

 private:
  BackupDestination& dst_;
};

// One of the three copy phases: the files of a source directory that match, copied into the
// store in name order.
struct CopyPhase {
  const char* heading;
  std::string from;
  const char* include;
  const char* exclude;
  std::string to;
  Checksum checksum;  // Chunk for the chunk phase, whose last chunk goes through a private copy
  bool sumsAhead;     // whether a differential backup computes the checksums a few files ahead
  const char* listError;
  const char* copyError;
};

// The last chunk of the names in name order, or "".
std::string lastChunkOf(const std::vector<std::string>& files) {
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (dbformat::IsChunkFileName(path::base(*it))) return *it;
  return "";
}

// One backup, phase by phase; each phase prints its heading and lines, and false from it ends the
// run as failed with its error printed.
class BackupJob {
 public:
  BackupJob(BackupSource& src, BackupDestination& dst, Ui& ui, bool differential, bool autoYes, bool deleteExtra)
      : src_(src),
        dst_(dst),
        ui_(ui),
        differential_(differential),
        autoYes_(autoYes),
        deleteExtra_(deleteExtra),
        srcData_(src.getDataPath()),
        srcIndex_(src.getIndexPath()),
        dstData_(dst.getDataPath()),
        dstIndex_(dst.getIndexPath()),
        kind_(dst.getModuleName()),
        preflight_(src, dst) {}

  bool Run() {
    announce();
    return check() && confirmFull() && setUp() && prepare() && copy() && swap() && deleteExtraneous() && finish();
  }

 private:
  static constexpr const char* kAbort = "Aborting backup operation";

  bool fail(const std::string& message) { return failWith(ui_, message); }

  void announce() {
    ui_.Output("* Operation Summary");
    ui_.Info(Format("- Backup data from %s to %s [%s]", srcData_.c_str(), dstData_.c_str(), kind_.c_str()));
    ui_.Info(Format("- Backup indexes from %s to %s [%s]", srcIndex_.c_str(), dstIndex_.c_str(), kind_.c_str()));
  }

  bool check() {
    auto ready = src_.isReadyForBackup();
    if (!ready.ok()) return fail("[error] " + ready.message());
    if (!*ready) return fail("[error] the source is not ready for a backup");
    if (Status checked = preflight_.CheckBackup(differential_); !checked.ok()) return fail(checked.message());
    return true;
  }

  bool confirmFull() {
    if (differential_ || autoYes_) return true;
    ui_.Output("\n* Delete confirmation");
    ui_.Output("The backup operation will delete all files from the destination directories:");
    ui_.Info(Format("- %s [%s]", dstData_.c_str(), kind_.c_str()));
    ui_.Info(Format("- %s [%s]\n", dstIndex_.c_str(), kind_.c_str()));
    return confirmed(ui_, kAbort);
  }

  // The store connected, both sides locked, and what killed runs left behind removed.
  bool setUp() {
    ui_.Output("\n* Setting up backup destination");
    if (Status ready = dst_.setup(); !ready.ok())
      return fail("[error] failed to set up destination. details: " + ready.message());
    // One run at a time per database and per store: both stay locked until the run returns. The
    // side that is only read is locked first, so that a refused run has made no directory.
    auto srcLock = src_.lock(false);
    if (!srcLock.ok()) return fail("[error] refusing to back up: " + srcLock.message());
    srcLock_ = std::move(*srcLock);
    auto dstLock = dst_.lock(true);
    if (!dstLock.ok()) return fail("[error] refusing to back up: " + dstLock.message());
    dstLock_ = std::move(*dstLock);
    copiesEnd_.emplace(dst_);
    // What killed runs left behind takes room (a last chunk's copy each) and is of no use.
    for (const std::vector<Leftover>& found : {src_.removeLeftovers(), dst_.removeLeftovers()}) {
      for (const Leftover& leftover : found) {
        if (leftover.removal.ok())
          ui_.Info(Format("removed %s, a %s left by process %lld, which is no longer running", leftover.path.c_str(),
                          leftover.what.c_str(), static_cast<long long>(leftover.pid)));
        else
          ui_.Error(Format("[error] failed to remove %s, a %s left by process %lld. details: %s",
                           leftover.path.c_str(), leftover.what.c_str(), static_cast<long long>(leftover.pid),
                           leftover.removal.message().c_str()));
      }
    }
    return true;
  }

  // The store's directories: emptied for a full backup, made where they are missing.
  bool prepare() {
    if (!differential_) {
      if (Status room = preflight_.CheckBackupRoom(); !room.ok()) return fail(room.message());
      ui_.Output(Format("\n* Cleaning existing files from %s [%s]", dstData_.c_str(), kind_.c_str()));
      if (Status emptied = dst_.deleteFiles(dstData_); !emptied.ok())
        return fail("[error] failed to empty data destination directory. details: " + emptied.message());
    }
    if (Status made = dst_.createDirectoryIfNotExists(dstData_); !made.ok())
      return fail("[error] failed to create data destination directory. details: " + made.message());
    if (!differential_) {
      ui_.Output(Format("\n* Cleaning existing files from %s [%s]", dstIndex_.c_str(), kind_.c_str()));
      if (Status emptied = dst_.deleteFiles(dstIndex_); !emptied.ok())
        return fail("[error] failed to empty index destination directory. details: " + emptied.message());
    }
    if (Status made = dst_.createDirectoryIfNotExists(dstIndex_); !made.ok())
      return fail("[error] failed to create index destination directory. details: " + made.message());
    return true;
  }

  // The checkpoint files, the index files, then the chunk files: the last chunk is copied only
  // after the index files, so that the copy holds every record that they refer to.
  bool copy() {
    copies_.emplace(src_, dst_, ui_, differential_);
    // The flush of each copy overlaps the next copy; every copy has ended before anything is
    // renamed, listed or reported as done.
    dst_.overlapCopies();
    // The completed chunks are known now; checking them starts with the checkpoint files.
    if (auto early = src_.listFilesMatching(srcData_, "*", "*.chk"); early.ok()) {
      std::sort(early->begin(), early->end());
      copies_->CheckAhead(*early, dstData_);
    }
    const CopyPhase phases[] = {
        {"\n* Copying checkpoint files", srcData_, "*.chk", "", dstData_, Checksum::File, false,
         "[error] failed to list checkpoint files. details: ",
         "[error] failed to copy checkpoint file to destination directory. details: %s"},
        {"\n* Copying index files", srcIndex_, "*", "", dstIndex_, Checksum::File, true,
         "[error] failed to list index files. details: ",
         "[error] failed to copy index file to destination directory. details: %s"},
        {"\n* Copying chunk files", srcData_, "*", "*.chk", dstData_, Checksum::Chunk, true,
         "[error] failed to list chunk files. details: ",
         "[error] failed to copy data file to destination directory. details: %s"},
    };
    for (const CopyPhase& phase : phases)
      if (!copyFiles(phase)) return false;
    if (!copies_->Settled(true)) return false;
    copies_->ReportChecks(true);
    return true;
  }

  bool copyFiles(const CopyPhase& phase) {
    ui_.Output(phase.heading);
    auto files = src_.listFilesMatching(phase.from, phase.include, phase.exclude);
    if (!files.ok()) return fail(phase.listError + files.message());
    std::sort(files->begin(), files->end());
    const bool chunks = phase.checksum == Checksum::Chunk;
    const std::string lastChunk = chunks ? lastChunkOf(*files) : "";
    LastChunkCopy lastCopy(src_, lastChunk);
    // The last chunk is read from its private copy, known only once it is made, and the sums of
    // the chunks checked ahead are known already: neither is summed ahead here.
    std::vector<std::string> ahead;
    if (phase.sumsAhead) {
      for (const std::string& file : *files)
        if (file != lastChunk && !copies_->ChecksAhead(file)) ahead.push_back(file);
    }
    SumsAhead sums(*copies_, ahead, phase.to, phase.checksum);
    // A full backup copies every file of the phase under its own name: the store may begin the
    // copies ahead, the last chunk's once its private copy is made. What the store began and was
    // not asked for ends before the private copy goes.
    std::vector<CopyAhead> coming;
    bool lastAnnounced = lastChunk.empty();
    struct EndAhead {
      BackupDestination& dst;
      ~EndAhead() { dst.copiesAhead({}); }
    } endAhead{dst_};
    if (!differential_) {
      for (const std::string& file : *files)
        if (file != lastChunk) coming.push_back({file, path::join(phase.to, path::base(file))});
      dst_.copiesAhead(coming);
    }
    for (size_t i = 0, summed = 0; i < files->size(); ++i) {
      if (chunks) copies_->Advance(i);
      if (const std::string* copy = !differential_ && !lastAnnounced ? lastCopy.Ready() : nullptr) {
        coming.push_back({*copy, path::join(phase.to, path::base(lastChunk))});
        dst_.copiesAhead(coming);
        lastAnnounced = true;
      }
      const std::string& file = (*files)[i];
      const bool isLast = !lastChunk.empty() && file == lastChunk;
      std::optional<Sums> found;
      if (!isLast && !copies_->ChecksAhead(file)) found = sums.Get(summed++);
      std::string read = file;
      if (isLast) {
        auto copy = lastCopy.Take();
        if (!copy.ok())
          return fail(Format("[error] failed to copy last chunk file %s to temporary directory. details: %s",
                             path::base(file).c_str(), copy.message().c_str()));
        read = *copy;
      }
      if (!copies_->CopyOne(file, read, phase.to, phase.checksum, phase.copyError, found, isLast)) return false;
      if (isLast) {
        const std::string tempDir = path::dir(read);
        if (Status removed = src_.deleteDir(tempDir); !removed.ok())
          ui_.Error("[error] failed to delete temporary directory: " + tempDir);
      }
    }
    return true;
  }

  // A differential backup's changed files replace their stored versions only now that every copy
  // is there; the old versions are deleted after.
  bool swap() {
    const std::vector<std::string>& updated = copies_->Updated();
    if (!differential_ || updated.empty()) return true;
    std::vector<std::string> renamed;
    for (const auto& stored : updated) {
      renamed.push_back(stored);
      renamed.push_back(stored + ".updated");
    }
    if (Status replaceable = preflight_.CheckReplaceable(renamed, "replace the updated files with their new versions");
        !replaceable.ok())
      return fail(replaceable.message());
    ui_.Output("\n* Replacing updated files with their new versions");
    for (const auto& stored : updated) {
      const std::string old = stored + ".old", fresh = stored + ".updated";
      ui_.Info(Format("\nrename %s [%s] -> %s [%s]", stored.c_str(), kind_.c_str(), old.c_str(), kind_.c_str()));
      if (Status moved = dst_.renameFile(stored, old); !moved.ok())
        return fail(Format("[error] failed to rename %s to %s. details: %s", stored.c_str(), old.c_str(),
                           moved.message().c_str()));
      ui_.Info(Format("rename %s [%s] -> %s [%s]", fresh.c_str(), kind_.c_str(), stored.c_str(), kind_.c_str()));
      if (Status moved = dst_.renameFile(fresh, stored); !moved.ok())
        return fail(Format("[error] failed to rename %s to %s. details: %s", fresh.c_str(), stored.c_str(),
                           moved.message().c_str()));
    }
    ui_.Output("\n* Delete old versions of updated files");
    if (!autoYes_) {
      ui_.Output("The backup operation will delete the following old versions:");
      for (const auto& stored : updated) ui_.Info(Format("- %s [%s]", (stored + ".old").c_str(), kind_.c_str()));
      if (!confirmed(ui_, kAbort)) return false;
    }
    std::vector<std::string> olds;
    for (const auto& stored : updated) olds.push_back(stored + ".old");
    if (Status removable = preflight_.CheckReplaceable(olds, "delete the old versions"); !removable.ok())
      return fail(removable.message());
    for (const auto& old : olds) {
      ui_.Info(Format("\ndelete %s [%s]", old.c_str(), kind_.c_str()));
      if (Status deleted = dst_.deleteFile(old); !deleted.ok())
        return fail(Format("[error] failed to delete file %s. details: %s", old.c_str(), deleted.message().c_str()));
    }
    return true;
  }

  // With deleteExtra, a differential backup removes what the store holds that the source did not
  // give it.
  bool deleteExtraneous() {
    if (!differential_ || !deleteExtra_) return true;
    ui_.Output("\n* Deleting extraneous files from the destination");
    std::vector<std::string> extraneous;
    for (const std::string& directory : {dstData_, dstIndex_}) {
      auto listed = dst_.listFiles(directory);
      if (!listed.ok())
        return fail(Format("[error] failed to list destination directory %s. details: %s", directory.c_str(),
                           listed.message().c_str()));
      for (const auto& identifier : *listed)
        if (!copies_->Visited().count(keyOf(identifier))) extraneous.push_back(identifier);
    }
    if (extraneous.empty()) {
      ui_.Output("No extraneous file found");
      return true;
    }
    if (!autoYes_) {
      ui_.Output("The backup operation will delete the following extraneous files from the destination:");
      for (const auto& identifier : extraneous) ui_.Info(Format("- %s [%s]", identifier.c_str(), kind_.c_str()));
      if (!confirmed(ui_, kAbort)) return false;
    }
    if (Status removable = preflight_.CheckReplaceable(extraneous, "delete the extraneous files"); !removable.ok())
      return fail(removable.message());
    for (const auto& identifier : extraneous) {
      ui_.Info(Format("\ndelete %s [%s]", identifier.c_str(), kind_.c_str()));
      if (Status deleted = dst_.deleteFile(identifier); !deleted.ok())
        return fail(Format("[error] failed to delete file %s. details: %s", identifier.c_str(),
                           deleted.message().c_str()));
    }
    return true;
  }

  bool finish() {
    const size_t damaged = copies_->Damaged();
    if (damaged > 0)
      return fail(Format("[error] the backup holds every file, but %zu of the chunks it copied %s not match the hash "
                         "in their footer: their copies are kept as they are",
                         damaged, damaged == 1 ? "does" : "do"));
    if (Status held = dstLock_->Held(); !held.ok()) return fail("[error] " + held.message());
    ui_.Output("\n* Backup successful!");
    return true;
  }

  BackupSource& src_;
  BackupDestination& dst_;
  Ui& ui_;
  const bool differential_, autoYes_, deleteExtra_;
  const std::string srcData_, srcIndex_, dstData_, dstIndex_, kind_;
  Preflight preflight_;
  std::unique_ptr<RunLock> srcLock_, dstLock_;
  std::optional<CopiesEndFirst> copiesEnd_;  // after the locks
  std::optional<BackupCopies> copies_;       // after what ends its copies
};

// One restore, phase by phase, as a backup is.
class RestoreJob {
 public:
  RestoreJob(BackupSource& src, BackupDestination& dst, Ui& ui, bool autoYes)
      : src_(src),
        dst_(dst),
        ui_(ui),
        autoYes_(autoYes),
        srcData_(src.getDataPath()),
        srcIndex_(src.getIndexPath()),
        dstData_(dst.getDataPath()),
        dstIndex_(dst.getIndexPath()),
        kind_(dst.getModuleName()),
        preflight_(src, dst) {}

  bool Run() {
    announce();
    return check() && confirm() && setUp() && prepare() && restoreAll() && finish();
  }

 private:
  static constexpr const char* kDataError = "[error] failed to restore data files to local data directory. details: ";
  static constexpr const char* kIndexError =
      "[error] failed to restore index files to local index directory. details: ";

  bool fail(const std::string& message) { return failWith(ui_, message); }

  void announce() {
    ui_.Output("* Operation Summary");
    ui_.Info(Format("- Restore data from %s [%s] to %s", dstData_.c_str(), kind_.c_str(), srcData_.c_str()));
    ui_.Info(Format("- Restore indexes from %s [%s] to %s", dstIndex_.c_str(), kind_.c_str(), srcIndex_.c_str()));
  }

  bool check() {
    if (Status checked = preflight_.CheckRestoreTarget(); !checked.ok()) return fail(checked.message());
    return true;
  }

  bool confirm() {
    if (autoYes_) return true;
    ui_.Output("\n* Delete confirmation");
    ui_.Output("The restore operation will delete all files from the local directories:");
    ui_.Info("- " + srcData_);
    ui_.Info("- " + srcIndex_ + "\n");
    return confirmed(ui_, "Aborting restore operation");
  }

  // The store connected, both sides locked, and the store checked for a complete database.
  bool setUp() {
    ui_.Output("\n* Setting up restore source");
    if (Status ready = dst_.setup(); !ready.ok())
      return fail("[error] failed to set up restore source. details: " + ready.message());
    // The side that is only read is locked first, so that a refused run has made no directory.
    auto dstLock = dst_.lock(false);
    if (!dstLock.ok()) return fail("[error] refusing to restore: " + dstLock.message());
    dstLock_ = std::move(*dstLock);
    auto srcLock = src_.lock(true);
    if (!srcLock.ok()) return fail("[error] refusing to restore: " + srcLock.message());
    srcLock_ = std::move(*srcLock);
    copiesEnd_.emplace(dst_);
    auto plan = preflight_.CheckRestoreStore();
    if (!plan.ok()) return fail(plan.message());
    plan_ = std::move(*plan);
    for (const std::string& line : plan_.notRestored) ui_.Warn(line);
    return true;
  }

  // The local directories emptied, and made where they are missing.
  bool prepare() {
    ui_.Output("\n* Cleaning existing files from " + srcData_);
    if (Status emptied = src_.deleteFiles(srcData_); !emptied.ok())
      return fail("[error] failed to empty local data directory. details: " + emptied.message());
    if (Status made = src_.createDirectoryIfNotExists(srcData_); !made.ok())
      return fail("[error] failed to create local data directory. details: " + made.message());
    ui_.Output("\n* Cleaning existing files from " + srcIndex_);
    if (Status emptied = src_.deleteFiles(srcIndex_); !emptied.ok())
      return fail("[error] failed to empty local index directory. details: " + emptied.message());
    if (Status made = src_.createDirectoryIfNotExists(srcIndex_); !made.ok())
      return fail("[error] failed to create local index directory. details: " + made.message());
    return true;
  }

  // The flush and check of each restored file overlap the next copy; a file whose end failed
  // fails its phase, and every file has ended before truncate.chk is made from chaser.chk.
  bool restoreAll() {
    dst_.overlapCopies();
    readAhead();
    ui_.Output("\n* Restoring data files");
    if (!restoreFiles(dstData_, plan_.data, srcData_, kDataError, "[error] failed to list data files. details: "))
      return false;
    ui_.Output("\n* Restoring index files");
    if (!restoreFiles(dstIndex_, plan_.index, srcIndex_, kIndexError, "[error] failed to list index files. details: "))
      return false;
    dst_.retrieveAhead({});
    if (!settled(true)) return false;
    ui_.Output("\n* Copying chaser.chk to truncate.chk");
    if (Status copied = CopyFile(path::join(srcData_, "chaser.chk"), path::join(srcData_, "truncate.chk"));
        !copied.ok())
      return fail("[error] failed to copy chaser.chk to truncate.chk. details: " + copied.message());
    return true;
  }

  // Every file the checks kept, in the order the phases retrieve them, for the store to read ahead.
  void readAhead() {
    std::vector<AheadFile> files;
    for (const auto& [planned, localDirectory] : {std::pair{&plan_.data, &srcData_}, std::pair{&plan_.index, &srcIndex_}})
      for (const std::string& identifier : *planned) {
        auto expected = plan_.expected.find(identifier);
        if (expected == plan_.expected.end() || !expected->second.size) continue;
        if (!CheckPlainFileName(path::base(identifier)).ok()) continue;
        files.push_back({identifier, *localDirectory, *expected->second.size});
      }
    aheadEnd_.emplace(dst_);
    dst_.retrieveAhead(std::move(files));
  }

  // One phase: the files the checks kept, as the store lists them now. A file that came since
  // was never checked and is not restored; one that went is missing from the database.
  bool restoreFiles(const std::string& directory, const std::vector<std::string>& planned,
                    const std::string& localDirectory, const char* phaseError, const char* listError) {
    auto listed = dst_.listFiles(directory);
    if (!listed.ok()) return fail(listError + listed.message());
    const std::set<std::string> now(listed->begin(), listed->end());
    for (const auto& identifier : planned) {
      if (!now.count(identifier))
        return fail(phaseError + Format("%s [%s] is no longer in the store", identifier.c_str(), kind_.c_str()));
    }
    for (const auto& identifier : *listed) {
      auto expected = plan_.expected.find(identifier);
      if (expected == plan_.expected.end()) {
        if (!plan_.listed.count(identifier))
          ui_.Warn(Format("[warn] %s [%s] came into the store after the checks: it is not restored",
                          identifier.c_str(), kind_.c_str()));
        continue;
      }
      if (!settled(false)) return false;
      phaseErrors_[identifier] = phaseError;
      if (Status restored = restoreFile(identifier, localDirectory, expected->second); !restored.ok())
        return fail(phaseError + restored.message());
    }
    return true;
  }

  Status restoreFile(const std::string& identifier, const std::string& localDirectory, const ExpectedFile& expected) {
    // A name from the store must not lead the copy out of the local directory.
    if (Status plain = CheckPlainFileName(path::base(identifier)); !plain.ok()) return plain;
    ui_.Info(Format("\n%s [%s] -> %s", identifier.c_str(), kind_.c_str(), localDirectory.c_str()));
    if (Status retrieved = dst_.retrieveFile(identifier, localDirectory, expected); !retrieved.ok()) {
      // The phase's error says only that a file failed; which one and why is on its own line.
      ui_.Error("[error] " + retrieved.message());
      return Status::Error("failed to restore file");
    }
    return Status::Ok();
  }

  // False, with the phase's error printed, once the end of a copy that the store finished after
  // retrieveFile had returned has failed; with wait, after every copy has ended.
  bool settled(bool wait) {
    auto failure = dst_.settleCopies(wait);
    if (!failure) return true;
    ui_.Error("[error] " + failure->status.message());
    auto it = phaseErrors_.find(failure->identifier);
    return fail(std::string(it != phaseErrors_.end() ? it->second : kDataError) + "failed to restore file");
  }

  bool finish() {
    if (Status held = dstLock_->Held(); !held.ok()) return fail("[error] " + held.message());
    ui_.Output("\n* Restore successful!");
    return true;
  }

  BackupSource& src_;
  BackupDestination& dst_;
  Ui& ui_;
  const bool autoYes_;
  const std::string srcData_, srcIndex_, dstData_, dstIndex_, kind_;
  Preflight preflight_;
  std::unique_ptr<RunLock> dstLock_, srcLock_;
  std::optional<CopiesEndFirst> copiesEnd_;  // after the locks
  // Stops the store's reading ahead, whatever ends the run, before the locks go.
  struct AheadEnd {
    explicit AheadEnd(BackupDestination& dst) : dst(dst) {}
    AheadEnd(const AheadEnd&) = delete;
    AheadEnd& operator=(const AheadEnd&) = delete;
    ~AheadEnd() { dst.retrieveAhead({}); }
    BackupDestination& dst;
  };
  std::optional<AheadEnd> aheadEnd_;
  RestorePlan plan_;
  std::map<std::string, const char*> phaseErrors_;  // by identifier
};

}  // namespace

bool BackupManager::DoBackup(Ui& ui, bool differential, bool autoYes, bool deleteExtra) {
  return BackupJob(src_, dst_, ui, differential, autoYes, deleteExtra).Run();
}

bool BackupManager::DoRestore(Ui& ui, bool autoYes) { return RestoreJob(src_, dst_, ui, autoYes).Run(); }

}  // namespace vantry
