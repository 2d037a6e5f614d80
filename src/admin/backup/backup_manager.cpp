#include "admin/backup/backup_manager.h"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "cli/strings.h"
#include "dbformat/chunk.h"
#include "utils/utils.h"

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
        pending_.emplace(j, std::async(std::launch::async, [this, r, d] { return run_.sums(r, d, checksum_); }));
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
    auto stored = std::async(std::launch::async, [this, &d] { return dst_.getMD5(d); });
    Sums out;
    out.source = checksum == Checksum::Chunk ? src_.getChunkMD5(r) : src_.getFileMD5(r);
    out.stored = stored.get();
    return out;
  }

  // One file: f as the operator knows it, read from r, stored in the target directory; ahead
  // holds its checksums when they were computed beforehand.
  bool fileStep(const std::string& f, const std::string& r, const std::string& targetDir, Checksum checksum,
                const char* copyError, std::optional<Sums> ahead = std::nullopt) {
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
    Status copied = dst_.copyFile(r, target);
    if (!copied.ok()) {
      ui_.Error(Format(copyError, copied.message().c_str()));
      return false;
    }
    return true;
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
};

// The private copy of the last chunk, made on a thread of its own from the start of the chunk
// phase, so that the disk reads and writes it while the chunks before it go to the store. The
// engine takes it when it reaches the chunk; a copy that was never taken is removed.
class LastChunkCopy {
 public:
  LastChunkCopy(BackupSource& src, const std::string& path) : src_(src) {
    if (!path.empty()) pending_ = std::async(std::launch::async, [&src, path] { return src.copyToTempDir(path); });
  }
  LastChunkCopy(const LastChunkCopy&) = delete;
  LastChunkCopy& operator=(const LastChunkCopy&) = delete;
  ~LastChunkCopy() {
    if (!pending_.valid()) return;
    auto copy = pending_.get();
    if (copy.ok()) (void)src_.deleteDir(path::dir(*copy));
  }
  Result<std::string> Take() { return pending_.get(); }

 private:
  BackupSource& src_;
  std::future<Result<std::string>> pending_;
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

  if (!differential && !autoYes) {
    ui.Output("\n* Delete confirmation");
    ui.Output("The backup operation will delete all files from the destination directories:");
    ui.Info(Format("- %s [%s]", dstData.c_str(), kind.c_str()));
    ui.Info(Format("- %s [%s]\n", dstIndex.c_str(), kind.c_str()));
    if (!confirmed(ui, kAbort)) return false;
  }

  ui.Output("\n* Setting up backup destination");
  if (Status s = Dst.setup(); !s.ok()) return fail("[error] failed to set up destination. details: " + s.message());

  if (!differential) {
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
                      isLast ? std::nullopt : chunkSums.Get(i)))
      return false;
    if (isLast) {
      const std::string tempDir = path::dir(r);
      if (Status s = Src.deleteDir(tempDir); !s.ok())
        ui.Error("[error] failed to delete temporary directory: " + tempDir);
    }
  }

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

  ui.Output("\n* Backup successful!");
  return true;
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

  if (!autoYes) {
    ui.Output("\n* Delete confirmation");
    ui.Output("The restore operation will delete all files from the local directories:");
    ui.Info("- " + srcData);
    ui.Info("- " + srcIndex + "\n");
    if (!confirmed(ui, "Aborting restore operation")) return false;
  }

  ui.Output("\n* Setting up restore source");
  if (Status s = Dst.setup(); !s.ok()) return fail("[error] failed to set up restore source. details: " + s.message());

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

  ui.Output("\n* Restoring data files");
  auto dataFiles = Dst.listFiles(dstData);
  if (!dataFiles.ok()) return fail("[error] failed to list data files. details: " + dataFiles.message());
  for (const auto& id : *dataFiles) {
    if (Status s = restoreFile(ui, id, srcData); !s.ok())
      return fail("[error] failed to restore data files to local data directory. details: " + s.message());
  }

  ui.Output("\n* Restoring index files");
  auto indexFiles = Dst.listFiles(dstIndex);
  if (!indexFiles.ok()) return fail("[error] failed to list index files. details: " + indexFiles.message());
  for (const auto& id : *indexFiles) {
    if (Status s = restoreFile(ui, id, srcIndex); !s.ok())
      return fail("[error] failed to restore index files to local index directory. details: " + s.message());
  }

  ui.Output("\n* Copying chaser.chk to truncate.chk");
  if (Status s = CopyFile(path::join(srcData, "chaser.chk"), path::join(srcData, "truncate.chk")); !s.ok())
    return fail("[error] failed to copy chaser.chk to truncate.chk. details: " + s.message());

  ui.Output("\n* Restore successful!");
  return true;
}

}  // namespace vantry
