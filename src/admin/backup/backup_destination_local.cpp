#include "admin/backup/backup_destination_local.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/strings.h"
#include "dbformat/chunk.h"
#include "platform/console.h"
#include "platform/files.h"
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
class ReadBehind {
 public:
  ReadBehind(platform::File& target, std::function<void(const char*, size_t)> written)
      : target_(target), written_(std::move(written)), thread_([this] { run(); }) {}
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

  // Waits until every byte reached has been handed on; the error of a read, if one failed.
  Status Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  static constexpr size_t kStep = size_t(4) << 20;

  void run() {
    std::unique_ptr<char[]> buffer(new char[kStep]);
    for (uint64_t handed = 0;;) {
      uint64_t reached;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return reached_ > handed || finished_; });
        if (reached_ <= handed) return;
        reached = reached_;
      }
      while (handed < reached) {
        auto n = target_.ReadAt(buffer.get(), size_t(std::min<uint64_t>(kStep, reached - handed)), handed);
        if (n.ok() && *n == 0)
          n = Status::Error(Format("read %s: the file ended after %llu of the %llu bytes written", target_.Path().c_str(),
                                   (unsigned long long)handed, (unsigned long long)reached));
        if (!n.ok()) {
          status_ = n.status();
          return;
        }
        written_(buffer.get(), *n);
        handed += *n;
      }
    }
  }

  platform::File& target_;
  std::function<void(const char*, size_t)> written_;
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

}  // namespace

Status CopyFileWithProgress(const std::string& source, const std::string& target,
                            const std::function<void(const char*, size_t)>& written) {
  auto in = platform::File::OpenRead(source);
  if (!in.ok()) return in.status();
  auto size = in->Size();
  if (!size.ok()) return size.status();
  const std::string directory = path::dir(target);
  auto out = platform::File::CreateUnique(directory, PartialFilePrefix(target));
  if (!out.ok()) return out.status();
  const std::string partial = out->Path();
  auto discard = [&](Status failure) {
    (void)out->Close();
    std::error_code ec;
    std::filesystem::remove(platform::PathFromUtf8(partial), ec);
    return failure;
  };
  ProgressBar progress(*size);
  std::optional<ReadBehind> behind;
  if (written) behind.emplace(*out, written);
  uint64_t reached = 0;
  Status done = platform::CopyContent(*in, *out, *size, [&](uint64_t n) {
    progress.Add(n);
    if (behind) behind->Reached(reached += n);
  });
  if (done.ok()) progress.Finish();
  // The flush waits for the disk while the last bytes are handed on.
  if (done.ok()) done = out->Sync();
  if (behind) {
    Status handed = behind->Finish();
    if (done.ok()) done = handed;
  }
  if (!done.ok()) return discard(done);
  done = out->Close();
  if (!done.ok()) return discard(done);
  (void)in->Close();
  Status renamed = platform::RenameReplacing(partial, target);
  if (!renamed.ok()) {
    std::error_code ec;
    std::filesystem::remove(platform::PathFromUtf8(partial), ec);
    return renamed;
  }
  return platform::SyncDirectory(directory);
}

Status BackupDestinationLocal::copyFile(const std::string& localPath, const std::string& identifier) {
  return CopyFileWithProgress(localPath, identifier);
}

Status BackupDestinationLocal::createDirectoryIfNotExists(const std::string& directory) {
  return CreateDirectoryIfNotExists(directory);
}

Status BackupDestinationLocal::deleteFile(const std::string& identifier) {
  std::error_code ec;
  if (!std::filesystem::remove(platform::PathFromUtf8(identifier), ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return Status::Error("remove " + identifier + ": " + ec.message());
  return Status::Ok();
}

Status BackupDestinationLocal::deleteFiles(const std::string& directory) { return DeleteDirectoryContents(directory); }

std::string BackupDestinationLocal::getMD5(const std::string& identifier) {
  auto sum = GetMD5Checksum(identifier);
  return sum.ok() ? *sum : std::string();
}

Result<std::vector<std::string>> BackupDestinationLocal::listFiles(const std::string& directory) {
  auto names = ListRegularFiles(directory);
  if (!names.ok()) return names.status();
  std::vector<std::string> identifiers;
  identifiers.reserve(names->size());
  for (const auto& name : *names) identifiers.push_back(path::join(directory, name));
  return identifiers;
}

Status BackupDestinationLocal::renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) {
  Status renamed = platform::RenameReplacing(oldIdentifier, newIdentifier);
  if (!renamed.ok()) return renamed;
  return platform::SyncDirectory(path::dir(newIdentifier));
}

std::vector<Leftover> BackupDestinationLocal::removeLeftovers() {
  std::vector<Leftover> removed;
  std::vector<std::string> directories = {DataPath};
  if (path::clean(IndexPath) != path::clean(DataPath)) directories.push_back(IndexPath);
  for (const std::string& directory : directories) {
    for (const auto& dead : FindDeadPartialFiles(directory)) {
      std::error_code ec;
      std::filesystem::remove(platform::PathFromUtf8(dead.path), ec);
      Status removal = ec ? Status::Error("remove " + dead.path + ": " + ec.message()) : Status::Ok();
      removed.push_back({dead.path, "partial copy", dead.pid, removal});
    }
  }
  return removed;
}

Status BackupDestinationLocal::retrieveFile(const std::string& identifier, const std::string& localDirectory) {
  const std::string name = path::base(identifier);
  Status plain = CheckPlainFileName(name);
  if (!plain.ok()) return plain;
  if (IsPartialFileName(name))
    return Status::Error(Format("%s is an unfinished copy left by an interrupted backup, not a file of the backup",
                                identifier.c_str()));
  const std::string target = path::join(localDirectory, name);
  // A local store keeps no checksum beside its files; a chunk's own footer hash is what tells a
  // damaged copy, so a completed chunk is hashed on its way through. One that is not completed
  // has no hash to be checked against and is only copied.
  if (!dbformat::IsChunkFileName(name)) return CopyFileWithProgress(identifier, target);
  RestoreDigest digest;
  auto hash = [&](const char* data, size_t n) { digest.Update(data, n); };
  auto completed = endsInHash(identifier);
  if (!completed.ok()) return completed.status();
  if (!*completed) {
    Status copied = CopyFileWithProgress(identifier, target);
    if (!copied.ok()) return copied;
    // The stored chunk was completed while it was copied: the copy is checked after all.
    auto after = endsInHash(target);
    if (!after.ok() || !*after) return after.status();
    auto written = platform::File::OpenRead(target);
    if (!written.ok()) return written.status();
    auto size = written->Size();
    if (!size.ok()) return size.status();
    ReadBehind all(*written, hash);
    all.Reached(*size);
    if (Status read = all.Finish(); !read.ok()) return read;
    return VerifyRestoredFile(identifier, digest, StoredChecksum{});
  }
  Status copied = CopyFileWithProgress(identifier, target, hash);
  if (!copied.ok()) return copied;
  return VerifyRestoredFile(identifier, digest, StoredChecksum{});
}

}  // namespace vantry
