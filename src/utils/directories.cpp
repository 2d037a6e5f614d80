#include "utils/directories.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/strings.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "utils/paths.h"

namespace vantry {

namespace fs = std::filesystem;

namespace {

std::string errorText(const std::error_code& ec) { return ec.message(); }

}  // namespace

Status CreateDirectoryIfNotExists(const std::string& directory) { return platform::CreateDirectories(directory); }

Status DeleteDirectoryContents(const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(platform::PathFromUtf8(directory), ec);
  if (ec == std::errc::no_such_file_or_directory) return Status::Ok();
  if (ec) return Status::Error(Format("open %s: %s", directory.c_str(), errorText(ec).c_str()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(platform::Utf8FromPath(it->path().filename()));
  }
  if (ec) return Status::Error(Format("readdirent %s: %s", directory.c_str(), errorText(ec).c_str()));
  for (const auto& name : names) {
    std::string entry = path::join(directory, name);
    fs::remove_all(platform::PathFromUtf8(entry), ec);
    if (ec) return Status::Error(Format("unlinkat %s: %s", entry.c_str(), errorText(ec).c_str()));
  }
  return Status::Ok();
}

Status DeleteDirectory(const std::string& directory) {
  std::error_code ec;
  fs::remove_all(platform::PathFromUtf8(directory), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Status::Error(Format("unlinkat %s: %s", directory.c_str(), errorText(ec).c_str()));
  return Status::Ok();
}

Result<uint64_t> FileSize(const std::string& p) {
  std::error_code ec;
  uint64_t size = fs::file_size(platform::PathFromUtf8(p), ec);
  if (ec) return Status::Error(Format("stat %s: %s", p.c_str(), errorText(ec).c_str()));
  return size;
}

Result<uint64_t> ReclaimableBytes(const std::string& directory) {
  std::error_code ec;
  fs::recursive_directory_iterator it(platform::PathFromUtf8(directory), ec);
  if (ec == std::errc::no_such_file_or_directory) return uint64_t(0);
  if (ec) return Status::Error(Format("open %s: %s", directory.c_str(), errorText(ec).c_str()));
  uint64_t total = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto usage = platform::UsageOf(platform::Utf8FromPath(it->path()));
    if (!usage.ok()) return usage.status();
    if (usage->onlyLink) total += usage->allocated;
  }
  if (ec) return Status::Error(Format("readdirent %s: %s", directory.c_str(), errorText(ec).c_str()));
  return total;
}

Result<std::vector<std::string>> ListRegularFiles(const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(platform::PathFromUtf8(directory), ec);
  if (ec) return Status::Error(Format("open %s: %s", directory.c_str(), errorText(ec).c_str()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    names.push_back(platform::Utf8FromPath(it->path().filename()));
  }
  if (ec) return Status::Error(Format("readdirent %s: %s", directory.c_str(), errorText(ec).c_str()));
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<DirectoryEntry>> ListEntries(const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(platform::PathFromUtf8(directory), ec);
  if (ec) return Status::Error(Format("open %s: %s", directory.c_str(), errorText(ec).c_str()));
  std::vector<DirectoryEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    DirectoryEntry entry{platform::Utf8FromPath(it->path().filename()), DirectoryEntry::Kind::Other, 0};
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec) return Status::Error(Format("stat %s: %s", path::join(directory, entry.name).c_str(), errorText(sec).c_str()));
    if (fs::is_directory(st)) {
      entry.kind = DirectoryEntry::Kind::Directory;
    } else if (fs::is_regular_file(st)) {
      entry.kind = DirectoryEntry::Kind::File;
      entry.size = it->file_size(sec);
      if (sec)
        return Status::Error(Format("stat %s: %s", path::join(directory, entry.name).c_str(), errorText(sec).c_str()));
    }
    entries.push_back(std::move(entry));
  }
  if (ec) return Status::Error(Format("readdirent %s: %s", directory.c_str(), errorText(ec).c_str()));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

}  // namespace vantry
