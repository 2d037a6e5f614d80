#include "admin/backup/backup_destination_local.h"

#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "utils/progress.h"
#include "utils/utils.h"

namespace vantry {

Status CopyFileWithProgress(const std::string& source, const std::string& target) {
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
    std::remove(partial.c_str());
    return failure;
  };
  ProgressBar progress(*size);
  Status done = platform::CopyContent(*in, *out, *size, [&](uint64_t n) { progress.Add(n); });
  if (!done.ok()) return discard(done);
  progress.Finish();
  done = out->Sync();
  if (done.ok()) done = out->Close();
  if (!done.ok()) return discard(done);
  (void)in->Close();
  Status renamed = platform::RenameReplacing(partial, target);
  if (!renamed.ok()) {
    std::remove(partial.c_str());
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
  if (!std::filesystem::remove(identifier, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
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
      std::filesystem::remove(dead.path, ec);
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
  return CopyFileWithProgress(identifier, path::join(localDirectory, name));
}

}  // namespace vantry
