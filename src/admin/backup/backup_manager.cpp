#include "admin/backup/backup_manager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include "cli/strings.h"
#include "dbformat/chunk.h"
#include "platform/files.h"
#include "utils/copies.h"
#include "utils/directories.h"
#include "utils/paths.h"
#include "utils/patterns.h"

namespace vantry {

namespace {

// Runs work on a thread of its own. Whatever the work throws becomes the fallback's value, so
// that waiting for it never throws: a destructor that waits must not end the process.
template <typename Work, typename Fallback, typename T = std::invoke_result_t<Work>>
std::future<T> startGuarded(Work work, Fallback fallback) {
  auto guarded = [work = std::move(work), fallback = std::move(fallback)]() mutable -> T {
    try {
      return work();
    } catch (const std::exception& e) {
      return fallback(e.what());
    } catch (...) {
      return fallback("unknown failure");
    }
  };
  try {
    return std::async(std::launch::async, guarded);
  } catch (...) {
    // No thread to be had: the work runs when it is waited for.
    return std::async(std::launch::deferred, std::move(guarded));
  }
}

bool confirmed(Ui& ui, const char* abortNotice) {
  if (AskYesNo(ui, "Are you sure you want to continue?")) return true;
  ui.Info(abortNotice);
  return false;
}

// What a data directory's listing shows of a database: chunk files, checkpoint files.
struct DatabaseFiles {
  bool chunks = false;
  bool checkpoints = false;
};

Result<DatabaseFiles> databaseFilesIn(const std::vector<std::string>& files) {
  DatabaseFiles found;
  for (const auto& f : files) {
    const std::string name = path::base(f);
    if (dbformat::IsChunkFileName(name)) found.chunks = true;
    auto checkpoint = MatchPattern("*.chk", name);
    if (!checkpoint.ok()) return checkpoint.status();
    if (*checkpoint) found.checkpoints = true;
  }
  return found;
}

// The state of one backup run: which identifiers the copy phases handled and which of them
// replace a stored version.
class BackupRun {
 public:
  BackupRun(BackupSource& src, BackupDestination& dst, Ui& ui, bool differential)
      : src_(src), dst_(dst), ui_(ui), differential_(differential), kind_(dst.getModuleName()) {}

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
        pending_.emplace(j, startGuarded([this, r, d] { return run_.sums(r, d, checksum_); },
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
    auto stored = startGuarded([this, &d] { return dst_.getMD5(d); }, [](const std::string&) { return std::string(); });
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
    const std::string d = path::join(targetDir, path::base(r));
    std::string target = d;
    std::string label;
    if (differential_) {
      visited_.insert(d);
      const Sums sum = ahead ? *ahead : sums(r, d, checksum);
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
    Status copied = move ? dst_.moveFile(r, target) : dst_.copyFile(r, target);
    if (!copied.ok()) {
      ui_.Error(Format(copyError, copied.message().c_str()));
      return false;
    }
    return true;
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
  std::set<std::string> visited_;
  std::vector<std::string> updated_;
  std::map<std::string, const char*> copyErrors_;  // by copy target
};

// The private copy of the last chunk, made on a thread of its own from the start of the chunk
// phase, so that the disk reads and writes it while the chunks before it go to the store. The
// engine takes it when it reaches the chunk; a copy that was never taken is removed.
class LastChunkCopy {
 public:
  LastChunkCopy(BackupSource& src, const std::string& path) : src_(src) {
    if (path.empty()) return;
    pending_ = startGuarded([&src, path] { return src.copyToTempDir(path); },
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

  if (Status s = checkApart("back up"); !s.ok()) return fail(s.message());
  if (Status s = checkBackupSource(); !s.ok()) return fail(s.message());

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
    if (Status s = checkRoom(false); !s.ok()) return fail(s.message());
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
  BackupRun::SumsAhead chunkSums(run, completed, dstData, BackupRun::Checksum::Chunk);
  for (size_t i = 0; i < chunks->size(); ++i) {
    const std::string& f = (*chunks)[i];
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
                      isLast ? std::nullopt : chunkSums.Get(i), isLast))
      return false;
    if (isLast) {
      const std::string tempDir = path::dir(r);
      if (Status s = Src.deleteDir(tempDir); !s.ok())
        ui.Error("[error] failed to delete temporary directory: " + tempDir);
    }
  }
  if (!run.settled(true)) return false;

  if (differential && !run.updated().empty()) {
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
        if (!run.visited().count(id)) extraneous.push_back(id);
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
      for (const auto& id : extraneous) {
        ui.Info(Format("\ndelete %s [%s]", id.c_str(), kind.c_str()));
        if (Status s = Dst.deleteFile(id); !s.ok())
          return fail(Format("[error] failed to delete file %s. details: %s", id.c_str(), s.message().c_str()));
      }
    }
  }

  if (Status s = (*dstLock)->Held(); !s.ok()) return fail("[error] " + s.message());
  ui.Output("\n* Backup successful!");
  return true;
}

Status BackupManager::checkApart(const char* operation) {
  if (!Dst.holdsLocalPaths()) return Status::Ok();
  // Each side empties its directories with everything beneath them before it is written, so a
  // directory of one side that is, or holds, a directory of the other would be destroyed.
  struct Side {
    std::string path;
    const char* role;
    std::string resolved;
  };
  Side local[] = {{Src.getDataPath(), "database directory", {}}, {Src.getIndexPath(), "database index directory", {}}};
  Side store[] = {{Dst.getDataPath(), "backup directory", {}}, {Dst.getIndexPath(), "backup index directory", {}}};
  for (Side* side : {&local[0], &local[1], &store[0], &store[1]}) {
    auto resolved = platform::ResolvePath(side->path);
    if (!resolved.ok())
      return Status::Error(Format("[error] refusing to %s: the %s %s cannot be resolved. details: %s", operation,
                                  side->role, side->path.c_str(), resolved.message().c_str()));
    side->resolved = *resolved;
  }
  for (const Side& l : local) {
    for (const Side& d : store) {
      const bool storeInside = platform::PathWithin(d.resolved, l.resolved);
      const bool localInside = platform::PathWithin(l.resolved, d.resolved);
      if (storeInside && localInside)
        return Status::Error(Format("[error] refusing to %s: the %s %s and the %s %s [local] are the same directory",
                                    operation, l.role, l.path.c_str(), d.role, d.path.c_str()));
      if (storeInside)
        return Status::Error(Format("[error] refusing to %s: the %s %s [local] lies inside the %s %s", operation,
                                    d.role, d.path.c_str(), l.role, l.path.c_str()));
      if (localInside)
        return Status::Error(Format("[error] refusing to %s: the %s %s lies inside the %s %s [local]", operation,
                                    l.role, l.path.c_str(), d.role, d.path.c_str()));
    }
  }
  return Status::Ok();
}

Status BackupManager::checkBackupSource() {
  const std::string srcData = Src.getDataPath(), srcIndex = Src.getIndexPath();
  // A full backup empties the store first: a source that is not a database (a mistyped path)
  // would cost the operator the backup they have.
  auto files = Src.listFilesMatching(srcData, "*", "");
  if (!files.ok())
    return Status::Error(Format("[error] %s is not a database directory. details: %s", srcData.c_str(),
                                files.message().c_str()));
  auto found = databaseFilesIn(*files);
  if (!found.ok()) return Status::Error("[error] " + found.message());
  if (!found->chunks && !found->checkpoints)
    return Status::Error(Format("[error] %s is not a database directory: it holds no chunk file and no checkpoint file",
                                srcData.c_str()));
  auto index = Src.listFilesMatching(srcIndex, "*", "");
  if (!index.ok())
    return Status::Error(Format("[error] the index directory %s cannot be backed up. details: %s", srcIndex.c_str(),
                                index.message().c_str()));
  return Status::Ok();
}

Status BackupManager::checkRestoreStore() {
  const std::string dstData = Dst.getDataPath(), dstIndex = Dst.getIndexPath();
  const std::string kind = Dst.getModuleName();
  // A restore empties the database first: a store that cannot give one back (a mistyped
  // directory, prefix or container, or refused credentials) would cost the operator the database.
  auto files = Dst.listFilesQuietly(dstData);
  if (!files.ok())
    return Status::Error(Format("[error] %s [%s] holds no backup to restore. details: %s", dstData.c_str(),
                                kind.c_str(), files.message().c_str()));
  auto found = databaseFilesIn(*files);
  if (!found.ok()) return Status::Error("[error] " + found.message());
  const char* missing = !found->chunks && !found->checkpoints ? "no chunk file and no checkpoint file"
                        : !found->chunks                      ? "no chunk file"
                        : !found->checkpoints                 ? "no checkpoint file"
                                                              : nullptr;
  if (missing)
    return Status::Error(Format("[error] %s [%s] holds no backup to restore: %s found", dstData.c_str(), kind.c_str(),
                                missing));
  auto index = Dst.listFilesQuietly(dstIndex);
  if (!index.ok())
    return Status::Error(Format("[error] the index backup %s [%s] cannot be restored. details: %s", dstIndex.c_str(),
                                kind.c_str(), index.message().c_str()));
  return Status::Ok();
}

Status BackupManager::checkRoom(bool restore) {
  if (!Dst.holdsLocalPaths()) return Status::Ok();
  auto measureFailed = [](const std::string& where, const Status& s) {
    return Status::Error(Format("[error] failed to measure the free space in %s. details: %s", where.c_str(),
                                s.message().c_str()));
  };
  // Each directory that is emptied and then written, with the bytes that go into it.
  struct Target {
    std::string directory;
    std::string label;
    uint64_t needed = 0;
    std::string resolved;
  };
  std::vector<Target> targets;
  auto add = [&](const std::string& directory, Result<std::vector<std::string>> files) -> Status {
    if (!files.ok()) return measureFailed(directory, files.status());
    Target t{directory, restore ? directory : directory + " [local]", 0, {}};
    for (const auto& f : *files) {
      auto size = FileSize(f);
      if (!size.ok()) return measureFailed(directory, size.status());
      t.needed += *size;
    }
    auto resolved = platform::ResolvePath(directory);
    if (!resolved.ok()) return measureFailed(directory, resolved.status());
    t.resolved = *resolved;
    targets.push_back(std::move(t));
    return Status::Ok();
  };
  Status added = restore ? add(Src.getDataPath(), Dst.listFilesQuietly(Dst.getDataPath()))
                         : add(Dst.getDataPath(), Src.listFilesMatching(Src.getDataPath(), "*", ""));
  if (added.ok())
    added = restore ? add(Src.getIndexPath(), Dst.listFilesQuietly(Dst.getIndexPath()))
                    : add(Dst.getIndexPath(), Src.listFilesMatching(Src.getIndexPath(), "*", ""));
  if (!added.ok()) return added;

  // Directories on one file system share its room; what emptying them frees counts too, once
  // for a directory that lies inside another.
  struct Room {
    std::string labels;
    uint64_t needed = 0, available = 0, reclaimable = 0;
  };
  std::vector<std::pair<std::string, Room>> rooms;
  for (size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    auto space = platform::SpaceOf(t.directory);
    if (!space.ok()) return measureFailed(t.directory, space.status());
    auto it = std::find_if(rooms.begin(), rooms.end(), [&](const auto& r) { return r.first == space->id; });
    if (it == rooms.end()) {
      rooms.push_back({space->id, Room{{}, 0, space->available, 0}});
      it = rooms.end() - 1;
    }
    Room& room = it->second;
    room.labels += (room.labels.empty() ? "" : " and ") + t.label;
    room.needed += t.needed;
    bool counted = false;
    for (size_t j = 0; j < targets.size(); ++j) {
      if (j == i || !platform::PathWithin(t.resolved, targets[j].resolved)) continue;
      if (!platform::PathWithin(targets[j].resolved, t.resolved) || j < i) counted = true;
    }
    if (counted) continue;
    auto freed = ReclaimableBytes(t.directory);
    if (!freed.ok()) return measureFailed(t.directory, freed.status());
    room.reclaimable += *freed;
  }
  for (const auto& [id, room] : rooms) {
    const uint64_t available = room.available + room.reclaimable;
    if (room.needed <= available) continue;
    return Status::Error(Format("[error] not enough free space %s %s: %llu bytes to copy, %llu bytes available (%llu "
                                "free and %llu held by the files to be replaced)",
                                restore ? "to restore into" : "for the backup in", room.labels.c_str(),
                                static_cast<unsigned long long>(room.needed), static_cast<unsigned long long>(available),
                                static_cast<unsigned long long>(room.available),
                                static_cast<unsigned long long>(room.reclaimable)));
  }
  return Status::Ok();
}

Status BackupManager::restoreFile(Ui& ui, const std::string& identifier, const std::string& localDirectory) {
  // A name from the store must not lead the copy out of the local directory.
  if (Status plain = CheckPlainFileName(path::base(identifier)); !plain.ok()) return plain;
  ui.Info(Format("\n%s [%s] -> %s", identifier.c_str(), Dst.getModuleName().c_str(), localDirectory.c_str()));
  if (Status s = Dst.retrieveFile(identifier, localDirectory); !s.ok()) {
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

  if (Status s = checkApart("restore"); !s.ok()) return fail(s.message());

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
  if (Status s = checkRestoreStore(); !s.ok()) return fail(s.message());
  if (Status s = checkRoom(true); !s.ok()) return fail(s.message());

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

  ui.Output("\n* Restoring data files");
  auto dataFiles = Dst.listFiles(dstData);
  if (!dataFiles.ok()) return fail("[error] failed to list data files. details: " + dataFiles.message());
  for (const auto& id : *dataFiles) {
    if (!settled(false)) return false;
    phaseErrors[id] = &dataError;
    if (Status s = restoreFile(ui, id, srcData); !s.ok()) return fail(dataError + s.message());
  }

  ui.Output("\n* Restoring index files");
  auto indexFiles = Dst.listFiles(dstIndex);
  if (!indexFiles.ok()) return fail("[error] failed to list index files. details: " + indexFiles.message());
  for (const auto& id : *indexFiles) {
    if (!settled(false)) return false;
    phaseErrors[id] = &indexError;
    if (Status s = restoreFile(ui, id, srcIndex); !s.ok()) return fail(indexError + s.message());
  }
  if (!settled(true)) return false;

  ui.Output("\n* Copying chaser.chk to truncate.chk");
  if (Status s = CopyFile(path::join(srcData, "chaser.chk"), path::join(srcData, "truncate.chk")); !s.ok())
    return fail("[error] failed to copy chaser.chk to truncate.chk. details: " + s.message());

  if (Status s = (*dstLock)->Held(); !s.ok()) return fail("[error] " + s.message());
  ui.Output("\n* Restore successful!");
  return true;
}

}  // namespace vantry
