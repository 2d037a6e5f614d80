#include "admin/backup/backup_manager.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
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

// The state of one backup run: which identifiers the copy phases handled and which of them
// replace a stored version.
class BackupRun {
 public:
  BackupRun(BackupSource& src, BackupDestination& dst, Ui& ui, bool differential)
      : src_(src),
        dst_(dst),
        ui_(ui),
        differential_(differential),
        kind_(dst.getModuleName()),
        checks_(size_t(std::clamp(platform::AvailableCores() / 2, 1, 8))) {}

  enum class Checksum { File, Chunk };

  // The checksum of a source file and of its stored copy; empty when there is none.
  struct Sums {
    std::string source;
    std::string stored;
  };

  // In a differential backup, the checksums of the files of a phase are computed a few files
  // ahead of the one being copied, so that hashing (or asking the store) overlaps the copies and
  // the other files' hashing; the lines stay in the order of the files.
  class SumsAhead {
   public:
    // sources: the files read, in the order of the phase; targetDir: where they are stored.
    SumsAhead(BackupRun& run, std::vector<std::string> sources, const std::string& targetDir, Checksum checksum)
        : run_(run), sources_(std::move(sources)), targetDir_(targetDir), checksum_(checksum) {}
    SumsAhead(const SumsAhead&) = delete;
    SumsAhead& operator=(const SumsAhead&) = delete;
    ~SumsAhead() {
      for (auto& [i, pending] : pending_) pending.wait();
    }
    // The sums of sources[i], when i is one of the files given; started now if not yet.
    std::optional<Sums> Get(size_t i) {
      if (!run_.differential_ || i >= sources_.size()) return std::nullopt;
      for (size_t j = next_; j < std::min(sources_.size(), i + kAhead); ++j) {
        const std::string r = sources_[j], d = path::join(targetDir_, path::base(r));
        // A checksum that could not be had is an unknown one: the file is copied.
        pending_.emplace(j, StartGuarded([this, r, d] { return run_.sums(r, d, checksum_); },
                                         [](const std::string&) { return Sums{}; }));
        next_ = j + 1;
      }
      auto it = pending_.find(i);
      if (it == pending_.end()) return std::nullopt;
      Sums sums = it->second.get();
      pending_.erase(it);
      return sums;
    }

   private:
    static constexpr size_t kAhead = 4;
    BackupRun& run_;
    std::vector<std::string> sources_;
    std::string targetDir_;
    Checksum checksum_;
    size_t next_ = 0;
    std::map<size_t, std::future<Sums>> pending_;
  };

  // The two checksums come from different places (often two disks, or a disk and the network),
  // so they are asked for at the same time.
  Sums sums(const std::string& r, const std::string& d, Checksum checksum) {
    auto stored = StartGuarded([this, &d] { return dst_.getMD5(d); }, [](const std::string&) { return std::string(); });
    Sums out;
    out.source = checksum == Checksum::Chunk ? src_.getChunkMD5(r) : src_.getFileMD5(r);
    out.stored = stored.get();
    return out;
  }

  // One file: f as the operator knows it, read from r, stored in the target directory; ahead
  // holds its checksums when they were computed beforehand. With move, r is a private copy that
  // the store may take as it is.
  bool fileStep(const std::string& f, const std::string& r, const std::string& targetDir, Checksum checksum,
                const char* copyError, std::optional<Sums> ahead = std::nullopt, bool move = false) {
    if (!settled(false)) return false;
    reportChecks(false);
    const std::string d = path::join(targetDir, path::base(r));
    std::string target = d;
    std::string label;
    // Completed chunks are checked against their footer hash on their way into the store; the
    // engine checks them itself for a store that does not (full backups queue them ahead).
    // A chunk found completed when it was checked ahead needs no other check, and its checksums
    // stay as they were; one that was still being written then is looked at now.
    bool checkedAhead = false;
    if (auto early = earlySums_.find(r); early != earlySums_.end()) {
      checks_.Ensure(r);
      const Sums sum = early->second.get();
      checkedAhead = !sum.source.empty();
      if (checkedAhead && differential_) ahead = sum;
    }
    bool check = checksum == Checksum::Chunk && !dst_.checksChunksWhileCopying() &&
                 dbformat::IsChunkFileName(path::base(r)) && !checkedAhead;
    if (differential_) {
      visited_.insert(Key(d));
      const Sums sum = ahead ? *ahead : sums(r, d, checksum);
      if (sum.source.empty()) check = false;
      const std::string& s = sum.source;
      const std::string& dsum = sum.stored;
      if (!s.empty() && s == dsum) {
        ui_.Info(Format("\n%s -> %s [%s] (skipped)", f.c_str(), d.c_str(), kind_.c_str()));
        return true;
      }
      if (!dsum.empty()) {
        updated_.push_back(d);
        target = d + ".updated";
        label = "(updated)";
      } else {
        label = "(new)";
      }
    }
    ui_.Info(Format("\n%s -> %s [%s] %s", f.c_str(), target.c_str(), kind_.c_str(), label.c_str()));
    copyErrors_[target] = copyError;
    // A private copy is checked before it is moved, where it is.
    if (check && move) {
      Status st = CheckChunkFile(r);
      if (st.kind() == StatusKind::Damaged)
        damaged(f + " " + st.message());
      else if (!st.ok())
        damaged(f + " could not be checked against the hash in its footer: " + st.message());
    } else if (check) {
      checks_.Add(r, f, position_);
    }
    Status copied = move ? dst_.moveFile(r, target) : dst_.copyFile(r, target);
    if (copied.kind() == StatusKind::Damaged) {
      // The copy is kept, and the run goes on to end as failed.
      damaged(f + " " + copied.message());
      return true;
    }
    if (!copied.ok()) {
      ui_.Error(Format(copyError, copied.message().c_str()));
      return false;
    }
    return true;
  }

  // For a store that does not check the chunks it receives, the chunks the copy will come to
  // (at their positions among the files of the chunk phase) are checked from the start, a few
  // ahead of the copy, so that hashing overlaps the other files' copies. Each check first reads
  // the checksums, which the copy takes over: a chunk is hashed when it is completed, and in a
  // differential backup only when its checksum differs from the stored one.
  void CheckAhead(const std::vector<std::string>& chunks, const std::string& targetDir) {
    if (dst_.checksChunksWhileCopying()) return;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const std::string& r = chunks[i];
      if (!dbformat::IsChunkFileName(path::base(r))) continue;
      auto sums = std::make_shared<std::promise<Sums>>();
      earlySums_.emplace(r, sums->get_future().share());
      const std::string d = path::join(targetDir, path::base(r));
      checks_.Add(r, r, i, [this, r, d, sums] {
        Sums s;
        try {
          s = differential_ ? this->sums(r, d, Checksum::Chunk) : Sums{src_.getChunkMD5(r), ""};
        } catch (...) {
          // A checksum that could not be had is an unknown one: the file is copied and checked then.
        }
        sums->set_value(s);
        return !s.source.empty() && s.source != s.stored;
      });
    }
  }
  bool ChecksAhead(const std::string& path) const { return earlySums_.count(path) > 0; }
  void Advance(size_t position) {
    position_ = position;
    checks_.Advance(position);
  }
  // Prints the errors of the checks that have ended; with wait, of all.
  void reportChecks(bool wait) {
    for (const std::string& line : checks_.Take(wait)) {
      ui_.Error(line);
      ++damaged_;
    }
  }
  void damaged(const std::string& what) {
    ui_.Error("[error] " + what);
    ++damaged_;
  }
  size_t Damaged() const { return damaged_; }

  // How a stored identifier and one formed from a source name are matched: by the local file
  // system's rule for names, as the source's names are one file there exactly when their keys
  // are one.
  static std::string Key(const std::string& identifier) {
    return path::dir(identifier) + "/" + platform::PathElementKey(path::base(identifier));
  }

  // False, with the error of the file's phase printed, once the end of a copy that the store
  // finished after copyFile had returned has failed; with wait, after every copy has ended.
  bool settled(bool wait) {
    auto failure = dst_.settleCopies(wait);
    if (!failure) return true;
    auto it = copyErrors_.find(failure->identifier);
    const char* copyError = it != copyErrors_.end() ? it->second : "[error] %s";
    ui_.Error(Format(copyError, failure->status.message().c_str()));
    return false;
  }

  const std::set<std::string>& visited() const { return visited_; }
  const std::vector<std::string>& updated() const { return updated_; }

 private:
  BackupSource& src_;
  BackupDestination& dst_;
  Ui& ui_;
  bool differential_;
  std::string kind_;
  std::set<std::string> visited_;  // by Key
  std::vector<std::string> updated_;
  std::map<std::string, const char*> copyErrors_;  // by copy target
  std::map<std::string, std::shared_future<Sums>> earlySums_;  // by source path
  ChunkChecks checks_;  // after what its checks use
  size_t position_ = 0;
  size_t damaged_ = 0;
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
    if (!pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) return;
    Result<std::string> copy = pending_.get();
    if (copy.ok()) (void)src_.deleteDir(path::dir(*copy));
  }
  Result<std::string> Take() { return pending_.get(); }

 private:
  BackupSource& src_;
  std::future<Result<std::string>> pending_;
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

}  // namespace

bool BackupManager::DoBackup(Ui& ui, bool differential, bool autoYes, bool deleteExtra) {
  const std::string srcData = Src.getDataPath(), srcIndex = Src.getIndexPath();
  const std::string dstData = Dst.getDataPath(), dstIndex = Dst.getIndexPath();
  const std::string kind = Dst.getModuleName();
  const char* kAbort = "Aborting backup operation";
  auto fail = [&](const std::string& message) {
    ui.Error(message);
    return false;
  };

  ui.Output("* Operation Summary");
  ui.Info(Format("- Backup data from %s to %s [%s]", srcData.c_str(), dstData.c_str(), kind.c_str()));
  ui.Info(Format("- Backup indexes from %s to %s [%s]", srcIndex.c_str(), dstIndex.c_str(), kind.c_str()));

  auto ready = Src.isReadyForBackup();
  if (!ready.ok()) return fail("[error] " + ready.message());
  if (!*ready) return fail("[error] the source is not ready for a backup");

  Preflight preflight(Src, Dst);
  if (Status s = preflight.CheckBackup(differential); !s.ok()) return fail(s.message());

  if (!differential && !autoYes) {
    ui.Output("\n* Delete confirmation");
    ui.Output("The backup operation will delete all files from the destination directories:");
    ui.Info(Format("- %s [%s]", dstData.c_str(), kind.c_str()));
    ui.Info(Format("- %s [%s]\n", dstIndex.c_str(), kind.c_str()));
    if (!confirmed(ui, kAbort)) return false;
  }

  ui.Output("\n* Setting up backup destination");
  if (Status s = Dst.setup(); !s.ok()) return fail("[error] failed to set up destination. details: " + s.message());
  // One run at a time per database and per store: both stay locked until the run returns. The
  // side that is only read is locked first, so that a refused run has made no directory.
  auto srcLock = Src.lock(false);
  if (!srcLock.ok()) return fail("[error] refusing to back up: " + srcLock.message());
  auto dstLock = Dst.lock(true);
  if (!dstLock.ok()) return fail("[error] refusing to back up: " + dstLock.message());
  CopiesEndFirst copiesEnd(Dst);

  // What killed runs left behind takes room (a last chunk's copy each) and is of no use.
  for (const std::vector<Leftover>& found : {Src.removeLeftovers(), Dst.removeLeftovers()}) {
    for (const Leftover& l : found) {
      if (l.removal.ok())
        ui.Info(Format("removed %s, a %s left by process %lld, which is no longer running", l.path.c_str(),
                       l.what.c_str(), static_cast<long long>(l.pid)));
      else
        ui.Error(Format("[error] failed to remove %s, a %s left by process %lld. details: %s", l.path.c_str(),
                        l.what.c_str(), static_cast<long long>(l.pid), l.removal.message().c_str()));
    }
  }

  if (!differential) {
    if (Status s = preflight.CheckBackupRoom(); !s.ok()) return fail(s.message());
    ui.Output(Format("\n* Cleaning existing files from %s [%s]", dstData.c_str(), kind.c_str()));
    if (Status s = Dst.deleteFiles(dstData); !s.ok())
      return fail("[error] failed to empty data destination directory. details: " + s.message());
  }
  if (Status s = Dst.createDirectoryIfNotExists(dstData); !s.ok())
    return fail("[error] failed to create data destination directory. details: " + s.message());
  if (!differential) {
    ui.Output(Format("\n* Cleaning existing files from %s [%s]", dstIndex.c_str(), kind.c_str()));
    if (Status s = Dst.deleteFiles(dstIndex); !s.ok())
      return fail("[error] failed to empty index destination directory. details: " + s.message());
  }
  if (Status s = Dst.createDirectoryIfNotExists(dstIndex); !s.ok())
    return fail("[error] failed to create index destination directory. details: " + s.message());

  BackupRun run(Src, Dst, ui, differential);
  // The flush of each copy overlaps the next copy; every copy has ended before anything is
  // renamed, listed or reported as done.
  Dst.overlapCopies();
  // The completed chunks are known now; checking them starts with the checkpoint files.
  if (auto early = Src.listFilesMatching(srcData, "*", "*.chk"); early.ok()) {
    std::sort(early->begin(), early->end());
    run.CheckAhead(*early, dstData);
  }

  ui.Output("\n* Copying checkpoint files");
  auto checkpoints = Src.listFilesMatching(srcData, "*.chk", "");
  if (!checkpoints.ok()) return fail("[error] failed to list checkpoint files. details: " + checkpoints.message());
  for (const auto& f : *checkpoints) {
    if (!run.fileStep(f, f, dstData, BackupRun::Checksum::File,
                      "[error] failed to copy checkpoint file to destination directory. details: %s"))
      return false;
  }

  ui.Output("\n* Copying index files");
  auto indexFiles = Src.listFilesMatching(srcIndex, "*", "");
  if (!indexFiles.ok()) return fail("[error] failed to list index files. details: " + indexFiles.message());
  BackupRun::SumsAhead indexSums(run, *indexFiles, dstIndex, BackupRun::Checksum::File);
  for (size_t i = 0; i < indexFiles->size(); ++i) {
    const std::string& f = (*indexFiles)[i];
    if (!run.fileStep(f, f, dstIndex, BackupRun::Checksum::File,
                      "[error] failed to copy index file to destination directory. details: %s", indexSums.Get(i)))
      return false;
  }

  ui.Output("\n* Copying chunk files");
  // The last chunk is copied only after the index files, so that the copy holds every record that
  // they refer to.
  auto chunks = Src.listFilesMatching(srcData, "*", "*.chk");
  if (!chunks.ok()) return fail("[error] failed to list chunk files. details: " + chunks.message());
  std::sort(chunks->begin(), chunks->end());
  std::string lastChunk;
  for (auto it = chunks->rbegin(); it != chunks->rend(); ++it) {
    if (dbformat::IsChunkFileName(path::base(*it))) {
      lastChunk = *it;
      break;
    }
  }
  LastChunkCopy lastCopy(Src, lastChunk);
  // The last chunk is read from its private copy, known only once it is made.
  std::vector<std::string> completed = *chunks;
  if (!lastChunk.empty()) completed.erase(std::find(completed.begin(), completed.end(), lastChunk), completed.end());
  // The checksums of the chunks checked ahead are known already.
  std::erase_if(completed, [&](const std::string& f) { return run.ChecksAhead(f); });
  BackupRun::SumsAhead chunkSums(run, completed, dstData, BackupRun::Checksum::Chunk);
  for (size_t i = 0, rest = 0; i < chunks->size(); ++i) {
    run.Advance(i);
    const std::string& f = (*chunks)[i];
    std::optional<BackupRun::Sums> sums;
    if (!run.ChecksAhead(f)) sums = chunkSums.Get(rest++);
    std::string r = f;
    const bool isLast = !lastChunk.empty() && f == lastChunk;
    if (isLast) {
      auto copy = lastCopy.Take();
      if (!copy.ok())
        return fail(Format("[error] failed to copy last chunk file %s to temporary directory. details: %s",
                           path::base(f).c_str(), copy.message().c_str()));
      r = *copy;
    }
    if (!run.fileStep(f, r, dstData, BackupRun::Checksum::Chunk,
                      "[error] failed to copy data file to destination directory. details: %s",
                      isLast ? std::nullopt : sums, isLast))
      return false;
    if (isLast) {
      const std::string tempDir = path::dir(r);
      if (Status s = Src.deleteDir(tempDir); !s.ok())
        ui.Error("[error] failed to delete temporary directory: " + tempDir);
    }
  }
  if (!run.settled(true)) return false;
  run.reportChecks(true);

  if (differential && !run.updated().empty()) {
    std::vector<std::string> renamed;
    for (const auto& p : run.updated()) {
      renamed.push_back(p);
      renamed.push_back(p + ".updated");
    }
    if (Status s = preflight.CheckReplaceable(renamed, "replace the updated files with their new versions"); !s.ok())
      return fail(s.message());
    ui.Output("\n* Replacing updated files with their new versions");
    for (const auto& p : run.updated()) {
      const std::string old = p + ".old", fresh = p + ".updated";
      ui.Info(Format("\nrename %s [%s] -> %s [%s]", p.c_str(), kind.c_str(), old.c_str(), kind.c_str()));
      if (Status s = Dst.renameFile(p, old); !s.ok())
        return fail(Format("[error] failed to rename %s to %s. details: %s", p.c_str(), old.c_str(),
                           s.message().c_str()));
      ui.Info(Format("rename %s [%s] -> %s [%s]", fresh.c_str(), kind.c_str(), p.c_str(), kind.c_str()));
      if (Status s = Dst.renameFile(fresh, p); !s.ok())
        return fail(Format("[error] failed to rename %s to %s. details: %s", fresh.c_str(), p.c_str(),
                           s.message().c_str()));
    }
    ui.Output("\n* Delete old versions of updated files");
    if (!autoYes) {
      ui.Output("The backup operation will delete the following old versions:");
      for (const auto& p : run.updated()) ui.Info(Format("- %s [%s]", (p + ".old").c_str(), kind.c_str()));
      if (!confirmed(ui, kAbort)) return false;
    }
    std::vector<std::string> olds;
    for (const auto& p : run.updated()) olds.push_back(p + ".old");
    if (Status s = preflight.CheckReplaceable(olds, "delete the old versions"); !s.ok()) return fail(s.message());
    for (const auto& p : run.updated()) {
      const std::string old = p + ".old";
      ui.Info(Format("\ndelete %s [%s]", old.c_str(), kind.c_str()));
      if (Status s = Dst.deleteFile(old); !s.ok())
        return fail(Format("[error] failed to delete file %s. details: %s", old.c_str(), s.message().c_str()));
    }
  }

  if (differential && deleteExtra) {
    ui.Output("\n* Deleting extraneous files from the destination");
    std::vector<std::string> extraneous;
    for (const std::string& directory : {dstData, dstIndex}) {
      auto listed = Dst.listFiles(directory);
      if (!listed.ok())
        return fail(Format("[error] failed to list destination directory %s. details: %s", directory.c_str(),
                           listed.message().c_str()));
      for (const auto& id : *listed) {
        if (!run.visited().count(BackupRun::Key(id))) extraneous.push_back(id);
      }
    }
    if (extraneous.empty()) {
      ui.Output("No extraneous file found");
    } else {
      if (!autoYes) {
        ui.Output("The backup operation will delete the following extraneous files from the destination:");
        for (const auto& id : extraneous) ui.Info(Format("- %s [%s]", id.c_str(), kind.c_str()));
        if (!confirmed(ui, kAbort)) return false;
      }
      if (Status s = preflight.CheckReplaceable(extraneous, "delete the extraneous files"); !s.ok())
        return fail(s.message());
      for (const auto& id : extraneous) {
        ui.Info(Format("\ndelete %s [%s]", id.c_str(), kind.c_str()));
        if (Status s = Dst.deleteFile(id); !s.ok())
          return fail(Format("[error] failed to delete file %s. details: %s", id.c_str(), s.message().c_str()));
      }
    }
  }

  if (run.Damaged() > 0)
    return fail(Format("[error] the backup holds every file, but %zu of the chunks it copied %s not match the hash "
                       "in their footer: their copies are kept as they are",
                       run.Damaged(), run.Damaged() == 1 ? "does" : "do"));
  if (Status s = (*dstLock)->Held(); !s.ok()) return fail("[error] " + s.message());
  ui.Output("\n* Backup successful!");
  return true;
}

Status BackupManager::restoreFile(Ui& ui, const std::string& identifier, const std::string& localDirectory,
                                  const ExpectedFile& expected) {
  // A name from the store must not lead the copy out of the local directory.
  if (Status plain = CheckPlainFileName(path::base(identifier)); !plain.ok()) return plain;
  ui.Info(Format("\n%s [%s] -> %s", identifier.c_str(), Dst.getModuleName().c_str(), localDirectory.c_str()));
  if (Status s = Dst.retrieveFile(identifier, localDirectory, expected); !s.ok()) {
    // The phase's error says only that a file failed; which one and why is on its own line.
    ui.Error("[error] " + s.message());
    return Status::Error("failed to restore file");
  }
  return Status::Ok();
}

bool BackupManager::DoRestore(Ui& ui, bool autoYes) {
  const std::string srcData = Src.getDataPath(), srcIndex = Src.getIndexPath();
  const std::string dstData = Dst.getDataPath(), dstIndex = Dst.getIndexPath();
  const std::string kind = Dst.getModuleName();
  auto fail = [&](const std::string& message) {
    ui.Error(message);
    return false;
  };

  ui.Output("* Operation Summary");
  ui.Info(Format("- Restore data from %s [%s] to %s", dstData.c_str(), kind.c_str(), srcData.c_str()));
  ui.Info(Format("- Restore indexes from %s [%s] to %s", dstIndex.c_str(), kind.c_str(), srcIndex.c_str()));

  Preflight preflight(Src, Dst);
  if (Status s = preflight.CheckRestoreTarget(); !s.ok()) return fail(s.message());

  if (!autoYes) {
    ui.Output("\n* Delete confirmation");
    ui.Output("The restore operation will delete all files from the local directories:");
    ui.Info("- " + srcData);
    ui.Info("- " + srcIndex + "\n");
    if (!confirmed(ui, "Aborting restore operation")) return false;
  }

  ui.Output("\n* Setting up restore source");
  if (Status s = Dst.setup(); !s.ok()) return fail("[error] failed to set up restore source. details: " + s.message());
  // The side that is only read is locked first, so that a refused run has made no directory.
  auto dstLock = Dst.lock(false);
  if (!dstLock.ok()) return fail("[error] refusing to restore: " + dstLock.message());
  auto srcLock = Src.lock(true);
  if (!srcLock.ok()) return fail("[error] refusing to restore: " + srcLock.message());
  CopiesEndFirst copiesEnd(Dst);
  auto plan = preflight.CheckRestoreStore();
  if (!plan.ok()) return fail(plan.message());
  for (const std::string& line : plan->notRestored) ui.Warn(line);

  ui.Output("\n* Cleaning existing files from " + srcData);
  if (Status s = Src.deleteFiles(srcData); !s.ok())
    return fail("[error] failed to empty local data directory. details: " + s.message());
  if (Status s = Src.createDirectoryIfNotExists(srcData); !s.ok())
    return fail("[error] failed to create local data directory. details: " + s.message());
  ui.Output("\n* Cleaning existing files from " + srcIndex);
  if (Status s = Src.deleteFiles(srcIndex); !s.ok())
    return fail("[error] failed to empty local index directory. details: " + s.message());
  if (Status s = Src.createDirectoryIfNotExists(srcIndex); !s.ok())
    return fail("[error] failed to create local index directory. details: " + s.message());

  // The flush and check of each restored file overlap the next copy; a file whose end failed
  // fails its phase, and every file has ended before truncate.chk is made from chaser.chk.
  Dst.overlapCopies();
  const std::string dataError = "[error] failed to restore data files to local data directory. details: ";
  const std::string indexError = "[error] failed to restore index files to local index directory. details: ";
  std::map<std::string, const std::string*> phaseErrors;  // by identifier
  auto settled = [&](bool wait) {
    auto failure = Dst.settleCopies(wait);
    if (!failure) return true;
    ui.Error("[error] " + failure->status.message());
    auto it = phaseErrors.find(failure->identifier);
    return fail((it != phaseErrors.end() ? *it->second : dataError) + "failed to restore file");
  };
  // One phase: the files the checks kept, as the store lists them now. A file that came since
  // was never checked and is not restored; one that went is missing from the database.
  auto restorePhase = [&](const std::string& directory, const std::vector<std::string>& planned,
                          const std::string& localDirectory, const std::string& phaseError,
                          const char* listError) {
    auto listed = Dst.listFiles(directory);
    if (!listed.ok()) return fail(listError + listed.message());
    const std::set<std::string> now(listed->begin(), listed->end());
    for (const auto& id : planned) {
      if (!now.count(id))
        return fail(phaseError + Format("%s [%s] is no longer in the store", id.c_str(), kind.c_str()));
    }
    for (const auto& id : *listed) {
      auto expected = plan->expected.find(id);
      if (expected == plan->expected.end()) {
        if (!plan->listed.count(id))
          ui.Warn(Format("[warn] %s [%s] came into the store after the checks: it is not restored", id.c_str(),
                         kind.c_str()));
        continue;
      }
      if (!settled(false)) return false;
      phaseErrors[id] = &phaseError;
      if (Status s = restoreFile(ui, id, localDirectory, expected->second); !s.ok()) return fail(phaseError + s.message());
    }
    return true;
  };

  ui.Output("\n* Restoring data files");
  if (!restorePhase(dstData, plan->data, srcData, dataError, "[error] failed to list data files. details: "))
    return false;
  ui.Output("\n* Restoring index files");
  if (!restorePhase(dstIndex, plan->index, srcIndex, indexError, "[error] failed to list index files. details: "))
    return false;
  if (!settled(true)) return false;

  ui.Output("\n* Copying chaser.chk to truncate.chk");
  if (Status s = CopyFile(path::join(srcData, "chaser.chk"), path::join(srcData, "truncate.chk")); !s.ok())
    return fail("[error] failed to copy chaser.chk to truncate.chk. details: " + s.message());

  if (Status s = (*dstLock)->Held(); !s.ok()) return fail("[error] " + s.message());
  ui.Output("\n* Restore successful!");
  return true;
}

}  // namespace vantry
