#include "utils/directories.h"

#include <algorithm>
#include <system_error>

#include "base/strings.h"
#include "platform/files.h"
#include "utils/paths.h"

namespace vantry {

Status CreateDirectoryIfNotExists(const std::string& directory) { return platform::CreateDirectories(directory); }

Status DeleteDirectoryContents(const std::string& directory) {
  auto entries = platform::ListDirectory(directory);
  if (!entries.ok()) return entries.status().kind() == StatusKind::NotFound ? Status::Ok() : entries.status();
  for (const auto& entry : *entries) {
    if (Status removed = platform::RemoveAll(path::join(directory, entry.name)); !removed.ok()) return removed;
  }
  return Status::Ok();
}

Status DeleteDirectory(const std::string& directory) { return platform::RemoveAll(directory); }

Result<uint64_t> FileSize(const std::string& path) {
  auto st = platform::StatEntry(path);
  if (!st.ok()) return st.status();
  // Only a regular file has a size to tell, as the standard library's file_size has it.
  std::errc refusal = st->kind == platform::EntryKind::Missing     ? std::errc::no_such_file_or_directory
                      : st->kind == platform::EntryKind::Directory ? std::errc::is_a_directory
                      : st->kind != platform::EntryKind::File      ? std::errc::not_supported
                                                                   : std::errc();
  if (refusal != std::errc())
    return Status::Error(Format("stat %s: %s", path.c_str(), std::make_error_code(refusal).message().c_str()),
                         refusal == std::errc::no_such_file_or_directory ? StatusKind::NotFound : StatusKind::Error);
  return st->size;
}

namespace {
Status addReclaimable(const std::string& directory, uint64_t& total) {
  auto entries = platform::ListDirectory(directory);
  if (!entries.ok()) return entries.status();
  for (const auto& entry : *entries) {
    const std::string path = path::join(directory, entry.name);
    auto usage = platform::UsageOf(path);
    if (!usage.ok()) return usage.status();
    if (usage->onlyLink) total += usage->allocated;
    if (entry.kind == platform::EntryKind::Directory) {
      if (Status below = addReclaimable(path, total); !below.ok()) return below;
    }
  }
  return Status::Ok();
}
}  // namespace

Result<uint64_t> ReclaimableBytes(const std::string& directory) {
  auto st = platform::StatEntry(directory, false);
  if (!st.ok()) return st.status();
  if (st->kind == platform::EntryKind::Missing) return uint64_t(0);
  uint64_t total = 0;
  if (Status added = addReclaimable(directory, total); !added.ok()) return added;
  return total;
}

Result<std::vector<std::string>> ListRegularFiles(const std::string& directory) {
  auto entries = platform::ListDirectory(directory);
  if (!entries.ok()) return entries.status();
  std::vector<std::string> names;
  for (auto& entry : *entries) {
    if (entry.kind == platform::EntryKind::File) names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<DirectoryEntry>> ListEntries(const std::string& directory) {
  auto listed = platform::ListDirectory(directory);
  if (!listed.ok()) return listed.status();
  std::vector<DirectoryEntry> entries;
  entries.reserve(listed->size());
  for (auto& e : *listed) {
    DirectoryEntry::Kind kind = e.kind == platform::EntryKind::File        ? DirectoryEntry::Kind::File
                                : e.kind == platform::EntryKind::Directory ? DirectoryEntry::Kind::Directory
                                                                           : DirectoryEntry::Kind::Other;
    entries.push_back({std::move(e.name), kind, e.size});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

}  // namespace vantry
