#include "admin/backup/backup_source_local.h"

#include "base/strings.h"
#include "utils/checksums.h"
#include "utils/copies.h"
#include "utils/directories.h"
#include "utils/leftovers.h"
#include "utils/paths.h"
#include "utils/patterns.h"
#include "web/client.h"
#include "web/url_origin.h"

namespace vantry {

Result<std::string> BackupSourceLocal::copyToTempDir(const std::string& path) {
  auto copy = CopyToTempDir(path);
  if (!copy.ok()) return copy.status();
  std::lock_guard<std::mutex> guard(copiesMutex_);
  copies_.insert_or_assign(path::dir(copy->path), std::move(copy->lock));
  return copy->path;
}

Status BackupSourceLocal::createDirectoryIfNotExists(const std::string& directory) {
  return CreateDirectoryIfNotExists(directory);
}

Status BackupSourceLocal::deleteDir(const std::string& directory) {
  Status removed = DeleteDirectory(directory);
  // Released once nothing is left to take for a leftover.
  if (removed.ok()) {
    std::lock_guard<std::mutex> guard(copiesMutex_);
    copies_.erase(path::clean(directory));
  }
  return removed;
}

Status BackupSourceLocal::deleteFiles(const std::string& directory) { return DeleteDirectoryContents(directory); }

std::string BackupSourceLocal::getChunkMD5(const std::string& path) {
  auto sum = GetMD5ChunkChecksum(path, log_);
  return sum.ok() ? *sum : std::string();
}

std::string BackupSourceLocal::getFileMD5(const std::string& path) {
  auto sum = GetMD5FileChecksum(path);
  return sum.ok() ? *sum : std::string();
}

Result<bool> BackupSourceLocal::isReadyForBackup() {
  if (!serverConfig_.ServerUrlSet) return true;
  const std::string url = serverConfig_.ServerUrl + "/admin/scavenge/current";
  auto failed = [&](const std::string& reason) -> Result<bool> {
    return Status::Error(
        Format("Failed to get scavenge status from %s. %s", WithoutUserInfo(url).c_str(), reason.c_str()));
  };
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers.push_back({"Accept", "application/json"});
  auto response = Client(serverConfig_).PerformRequest(std::move(request));
  if (!response.ok()) return failed(response.message());
  if (response->statusCode != 200) return failed(Format("Unexpected status code: %d", response->statusCode));
  auto body = ParseJson(response->body);
  if (!body.ok()) return failed(body.message());
  const nlohmann::json& status = *body;
  if (status.is_null()) return true;
  if (!status.is_object()) return failed("json: cannot unmarshal " + std::string(status.type_name()) +
                                         " into a scavenge status");
  const nlohmann::json* id = nullptr;
  for (auto it = status.begin(); it != status.end(); ++it) {
    // The member name is matched without regard to case; the last match wins.
    if (ToLower(it.key()) == "scavengeid") id = &it.value();
  }
  if (id == nullptr || id->is_null()) return true;
  if (!id->is_string()) return failed("json: cannot unmarshal " + std::string(id->type_name()) +
                                      " into the scavenge id, a string");
  const std::string scavengeId = id->get<std::string>();
  if (scavengeId.empty()) return true;
  return Status::Error("There is an ongoing scavenge on the node being backed up: " + scavengeId);
}

Result<std::vector<std::string>> BackupSourceLocal::listFilesMatching(const std::string& directory,
                                                                      const std::string& include,
                                                                      const std::string& exclude) {
  auto names = ListRegularFiles(directory);
  if (!names.ok()) return names.status();
  std::vector<std::string> kept;
  for (const auto& name : *names) {
    if (!include.empty()) {
      auto matched = MatchPattern(include, name);
      if (!matched.ok()) return matched.status();
      if (!*matched) continue;
    }
    if (!exclude.empty()) {
      auto matched = MatchPattern(exclude, name);
      if (!matched.ok()) return matched.status();
      if (*matched) continue;
    }
    kept.push_back(path::join(directory, name));
  }
  return kept;
}

std::vector<Leftover> BackupSourceLocal::removeLeftovers() {
  std::vector<Leftover> removed;
  for (auto& dead : FindDeadTempCopies())
    removed.push_back({dead.path, "temporary copy of the last chunk", dead.pid, DeleteDirectory(dead.path)});
  return removed;
}

Result<std::unique_ptr<RunLock>> BackupSourceLocal::lock(bool writing) {
  return LockLocalDirectories(
      {{dataPath_, "the database directory " + dataPath_}, {indexPath_, "the database index directory " + indexPath_}},
      writing);
}

}  // namespace vantry
