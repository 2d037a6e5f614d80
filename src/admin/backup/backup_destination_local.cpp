#include "admin/backup/backup_destination_local.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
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

// A copy that passes through the process moves blocks of this size through a ring of this many
// buffers: a thread of its own hands each block to `written` while the next ones are read and
// written, so that hashing costs little more time than the copy itself.
constexpr size_t kHashedCopyStep = size_t(4) << 20;
constexpr size_t kHashedCopySlots = 8;

// Copies the first size bytes of in to out through a buffer, handing every byte to written in
// file order; a source that ends early is an error, not a short copy.
Status copyThrough(platform::File& in, platform::File& out, uint64_t size, ProgressBar& progress,
                   const std::function<void(const char*, size_t)>& written) {
  struct Slot {
    std::unique_ptr<char[]> data{new char[kHashedCopyStep]};
    size_t size = 0;
  };
  std::vector<Slot> slots(kHashedCopySlots);
  std::mutex m;
  std::condition_variable changed;
  uint64_t posted = 0, handed = 0;  // blocks written and posted; blocks given to `written`
  bool last = false;                // no further block will be posted
  std::jthread hasher([&] {
    for (uint64_t b = 0;; ++b) {
      {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return posted > b || last; });
        if (posted <= b) return;
      }
      const Slot& slot = slots[b % kHashedCopySlots];
      written(slot.data.get(), slot.size);
      {
        std::lock_guard<std::mutex> lock(m);
        ++handed;
      }
      changed.notify_all();
    }
  });
  auto finish = [&](Status st) {
    {
      std::lock_guard<std::mutex> lock(m);
      last = true;
    }
    changed.notify_all();
    hasher.join();
    return st;
  };
  uint64_t done = 0;
  for (uint64_t b = 0; done < size; ++b) {
    {
      // The slot is free once the block that used it before has been handed on.
      std::unique_lock<std::mutex> lock(m);
      changed.wait(lock, [&] { return handed + kHashedCopySlots > b; });
    }
    Slot& slot = slots[b % kHashedCopySlots];
    size_t want = size_t(std::min<uint64_t>(kHashedCopyStep, size - done));
    size_t got = 0;
    while (got < want) {
      auto n = in.Read(slot.data.get() + got, want - got);
      if (!n.ok()) return finish(n.status());
      if (*n == 0)
        return finish(Status::Error(Format("read %s: the file ended after %llu of its %llu bytes", in.Path().c_str(),
                                           (unsigned long long)(done + got), (unsigned long long)size)));
      got += *n;
    }
    slot.size = got;
    if (Status st = out.Write(slot.data.get(), got); !st.ok()) return finish(st);
    done += got;
    progress.Add(got);
    out.StartWriteback();
    {
      std::lock_guard<std::mutex> lock(m);
      ++posted;
    }
    changed.notify_all();
  }
  return finish(Status::Ok());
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
  Status done = written ? copyThrough(*in, *out, *size, progress, written)
                        : platform::CopyContent(*in, *out, *size, [&](uint64_t n) { progress.Add(n); });
  if (!done.ok()) return discard(done);
  progress.Finish();
  done = out->Sync();
  if (done.ok()) done = out->Close();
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
  // damaged copy, so a chunk is hashed on its way through.
  if (!dbformat::IsChunkFileName(name)) return CopyFileWithProgress(identifier, target);
  RestoreDigest digest;
  Status copied = CopyFileWithProgress(identifier, target, [&](const char* data, size_t n) { digest.Update(data, n); });
  if (!copied.ok()) return copied;
  return VerifyRestoredFile(identifier, digest, StoredChecksum{});
}

}  // namespace vantry
