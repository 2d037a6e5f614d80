/*
 * Decides whether a backup or restore may go ahead, before the run empties or replaces files.
 * CheckBackup and CheckRestoreTarget resolve the local directories into local_ through checkApart
 * and compare them with the store's. CheckRestoreStore uses local_ to find clashing names, so it
 * belongs after CheckRestoreTarget. It then passes the store's two listings through planData and
 * planIndex, which fill one RestorePlan with the files to restore, the files left out and what
 * each restored file must look like. Refusals come back as finished "[error]" lines.
 */
#include "admin/backup/preflight.h"

#include <algorithm>
#include <filesystem>
#include <future>

#include "base/guarded_async.h"
#include "base/hex.h"
#include "base/strings.h"
#include "dbformat/byte_reader.h"
#include "dbformat/checkpoint.h"
#include "dbformat/chunk.h"
#include "dbformat/index_map.h"
#include "platform/utf8_path.h"
#include "utils/directories.h"
#include "utils/paths.h"
#include "utils/patterns.h"

namespace vantry {

namespace {

// The largest index map a restore reads before it starts: thousands of PTables take a few
// hundred kilobytes.
constexpr uint64_t kMaxIndexMapBytes = uint64_t(16) << 20;
// How many small reads of a store's files (chunk headers) are in flight at once.
constexpr size_t kParallelReads = 8;

// What a data directory's listing shows of a database: chunk files, checkpoint files.
struct DatabaseFiles {
  bool chunks = false;
  bool checkpoints = false;
};

Result<DatabaseFiles> databaseFilesIn(const std::vector<std::string>& names) {
  DatabaseFiles found;
  for (const auto& name : names) {
    if (dbformat::IsChunkFileName(name)) found.chunks = true;
    auto checkpoint = MatchPattern("*.chk", name);
    if (!checkpoint.ok()) return checkpoint.status();
    if (*checkpoint) found.checkpoints = true;
  }
  return found;
}

std::vector<std::string> baseNames(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& p : paths) names.push_back(path::base(p));
  return names;
}

// The name a leftover version of an interrupted differential backup stands beside, or empty.
std::string versionedOriginal(const std::string& name) {
  // "writer.chk.old" gives "writer.chk". A file named just ".old" gives the empty string, because
  // no original name is left of it.
  for (const char* suffix : {".old", ".updated"}) {
    if (EndsWith(name, suffix) && name.size() > std::string(suffix).size())
      return name.substr(0, name.size() - std::string(suffix).size());
  }
  return "";
}

std::string chunkRange(int64_t first, int64_t last) {
  // Both ends are part of the range, so 3 and 3 name one chunk, while 3 and 5 name three.
  if (first == last)
    return Format("chunk %lld has no chunk file (%s)", (long long)first, dbformat::ChunkFileName(first).c_str());
  return Format("chunks %lld to %lld have no chunk files (%s to %s)", (long long)first, (long long)last,
                dbformat::ChunkFileName(first).c_str(), dbformat::ChunkFileName(last).c_str());
}

// A directory that a run empties and then writes, with the bytes that go into it.
struct RoomTarget {
  std::string directory;
  std::string label;
  uint64_t needed = 0;
};

// The targets' files fit where they go once the targets are emptied. Directories on one file
// system share its room; what emptying them frees counts too, once for a directory that lies
// inside another.
Status checkRoom(const std::vector<RoomTarget>& targets, bool restore) {
  auto measureFailed = [](const std::string& where, const Status& s) {
    return Status::Error(Format("[error] failed to measure the free space in %s. details: %s", where.c_str(),
                                s.message().c_str()));
  };
  // Holds the resolved path of each target at the same index as in targets, for the nesting test
  // below.
  std::vector<std::string> resolved;
  for (const RoomTarget& target : targets) {
    auto path = platform::ResolvePath(target.directory);
    if (!path.ok()) return measureFailed(target.directory, path.status());
    resolved.push_back(*path);
  }
  struct Room {
    std::string labels;
    uint64_t needed = 0, available = 0, reclaimable = 0;
  };
  std::vector<std::pair<std::string, Room>> rooms;
  for (size_t i = 0; i < targets.size(); ++i) {
    const RoomTarget& t = targets[i];
    auto space = platform::SpaceOf(t.directory);
    if (!space.ok()) return measureFailed(t.directory, space.status());
    auto it = std::find_if(rooms.begin(), rooms.end(), [&](const auto& r) { return r.first == space->id; });
    if (it == rooms.end()) {
      // The free space is taken once, from the first target found on a file system. Targets that
      // share the file system add to needed but not to available, or the same free bytes would be
      // counted twice.
      rooms.push_back({space->id, Room{{}, 0, space->available, 0}});
      it = rooms.end() - 1;
    }
    Room& room = it->second;
    room.labels += (room.labels.empty() ? "" : " and ") + t.label;
    room.needed += t.needed;
    bool counted = false;
    // Target i is passed over when it lies inside another target, whose own count already takes in
    // what is beneath it. With /db and /db/index, only /db is measured. When two targets are the
    // same directory, each lies within the other, and the test j < i makes the first one count and
    // the second one not.
    for (size_t j = 0; j < targets.size(); ++j) {
      if (j == i || !platform::PathWithin(resolved[i], resolved[j])) continue;
      if (!platform::PathWithin(resolved[j], resolved[i]) || j < i) counted = true;
    }
    if (counted) continue;
    auto freed = ReclaimableBytes(t.directory);
    if (!freed.ok()) return measureFailed(t.directory, freed.status());
    room.reclaimable += *freed;
  }
  for (const auto& [id, room] : rooms) {
    // Files to be replaced count as room. With 60 bytes free and 50 reclaimable, a need of 100
    // passes and a need of 111 is refused; a need equal to the sum passes.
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

// Reads what each request names from the store, a few at a time: a store far away answers each
// small read only after a round trip.
struct ReadRequest {
  std::string identifier;
  uint64_t offset = 0;
  size_t length = 0;
};
std::vector<Result<std::string>> readAll(BackupDestination& dst, const std::vector<ReadRequest>& requests) {
  std::vector<Result<std::string>> results(requests.size(), Result<std::string>(Status::Error("not read")));
  // Twenty requests go out as batches of 8, 8 and 4. A batch is collected in full before the next
  // begins, so one slow read holds up those after its batch, and readStoredBytes must bear being
  // called from several threads at once.
  for (size_t first = 0; first < requests.size(); first += kParallelReads) {
    const size_t last = std::min(requests.size(), first + kParallelReads);
    std::vector<std::future<Result<std::string>>> pending;
    for (size_t i = first; i < last; ++i) {
      const ReadRequest& request = requests[i];
      // The request is copied into the task, while dst is held by reference; the futures are
      // collected below before the function returns.
      pending.push_back(StartGuarded(
          [&dst, request]() -> Result<std::string> {
            return dst.readStoredBytes(request.identifier, request.offset, request.length);
          },
          [](const std::string& reason) { return Status::Error(reason); }));
    }
    // Results land at the index of their request, which callers rely on to match the two lists. A
    // failed read stays in its own slot and does not stop the others.
    for (size_t i = first; i < last; ++i) results[i] = pending[i - first].get();
  }
  return results;
}

// The files kept of a listing, in its order, into the plan.
void keep(const std::vector<StoredFile>& files, const std::map<std::string, ExpectedFile>& kept, RestorePlan& plan,
          std::vector<std::string>& into) {
  // Walking the listing rather than the map keeps the store's order, since the map is sorted by
  // identifier. Files absent from kept get neither a place in the list nor an expectation.
  for (const StoredFile& f : files) {
    auto it = kept.find(f.identifier);
    if (it == kept.end()) continue;
    into.push_back(f.identifier);
    plan.expected[f.identifier] = it->second;
  }
}

}  // namespace

std::string Preflight::shown(const Place& p) const { return p.store ? p.path + " [local]" : p.path; }

// Resolves a directory and collects the identities that checkApart compares. A directory that does
// not exist yet is no error: self stays empty and parents holds just the ancestors that exist. For
// /a/b/c where only /a exists, self is empty and parents holds /a and then the root.
Result<Preflight::Place> Preflight::placeOf(const std::string& path, const char* role, bool store,
                                             const char* operation) {
  Place place{path, role, store, {}, std::nullopt, {}};
  auto cannot = [&](const std::string& why) {
    return Status::Error(Format("[error] refusing to %s: the %s %s cannot be resolved. details: %s", operation, role,
                                shown(place).c_str(), why.c_str()));
  };
  auto resolved = platform::ResolvePath(path);
  if (!resolved.ok()) return cannot(resolved.message());
  place.resolved = *resolved;
  // The directory and each of its parents, by identity: a directory reached through another
  // path (a link, a bind mount) is the same directory.
  std::filesystem::path at = platform::PathFromUtf8(*resolved);
  // first is true only while the directory itself is looked at. existing turns true at the nearest
  // entry that exists, and from then on nothing further up is tested for being a directory.
  bool first = true, existing = false;
  // The parent as the operator wrote it: the part that does not exist yet is the path's own tail.
  std::string written = path::clean(path);
  for (;;) {
    const std::string here = platform::Utf8FromPath(at);
    auto id = platform::IdentityOf(here);
    if (id.ok()) {
      // Only the nearest existing entry can stand in the way. If /a/b is a file, asking for /a/b/c
      // is refused with /a/b named as the obstacle, since c could not be made beneath it.
      if (!id->directory && !existing) {
        if (first)
          return Status::Error(Format("[error] refusing to %s: the %s %s is not a directory", operation, role,
                                      shown(place).c_str()));
        return Status::Error(Format("[error] refusing to %s: the %s %s cannot be made: %s is not a directory",
                                    operation, role, shown(place).c_str(), written.c_str()));
      }
      existing = true;
      if (first)
        place.self = *id;
      else
        place.parents.push_back(*id);
    } else if (id.status().kind() != StatusKind::NotFound) {
      // Not being found is the one failure that the walk passes over. After another failure the
      // identity is unknown, and two directories that overlap could go unnoticed.
      return cannot(id.message());
    }
    first = false;
    // Moves up in step with at, so that an error can name the ancestor in the spelling that was
    // given.
    written = path::dir(written);
    // The root has been looked at by the time this ends the walk. The comparison below also stops
    // it where a path is its own parent, which would otherwise loop for ever.
    if (!at.has_relative_path()) break;
    std::filesystem::path up = at.parent_path();
    if (up == at) break;
    at = up;
  }
  return place;
}

Status Preflight::checkApart(const char* operation) {
  // Starts afresh, because the entries are found by position later: checkRestoreNames takes index
  // 0 as the data directory and index 1 as the index directory, and wants exactly two.
  local_.clear();
  for (auto [path, role] : {std::pair{src_.getDataPath(), "database directory"},
                            std::pair{src_.getIndexPath(), "database index directory"}}) {
    auto place = placeOf(path, role, false, operation);
    if (!place.ok()) return place.status();
    local_.push_back(std::move(*place));
  }
  // A store without local paths cannot overlap the database's directories, so resolving the local
  // ones is all there is to do.
  if (!dst_.holdsLocalPaths()) return Status::Ok();
  // Each side empties its directories with everything beneath them before it is written, so a
  // directory of one side that is, or holds, a directory of the other would be destroyed.
  std::vector<Place> store;
  for (auto [path, role] : {std::pair{dst_.getDataPath(), "backup directory"},
                            std::pair{dst_.getIndexPath(), "backup index directory"}}) {
    auto place = placeOf(path, role, true, operation);
    if (!place.ok()) return place.status();
    store.push_back(std::move(*place));
  }
  // Tells whether one of inner's existing ancestors is outer. An outer that does not exist yet has
  // no identity, and so holds nothing.
  auto holds = [](const Place& outer, const Place& inner) {
    return outer.self && std::find(inner.parents.begin(), inner.parents.end(), *outer.self) != inner.parents.end();
  };
  // Each local directory is compared with each store directory, in both directions. Two
  // directories of the same side are not compared, so an index directory inside its own data
  // directory is accepted.
  for (const Place& l : local_) {
    for (const Place& d : store) {
      if (l.self && d.self && *l.self == *d.self)
        return Status::Error(Format("[error] refusing to %s: the %s %s and the %s %s are the same directory", operation,
                                    l.role, l.path.c_str(), d.role, shown(d).c_str()));
      if (holds(l, d))
        return Status::Error(Format("[error] refusing to %s: the %s %s lies inside the %s %s", operation, d.role,
                                    shown(d).c_str(), l.role, l.path.c_str()));
      if (holds(d, l))
        return Status::Error(Format("[error] refusing to %s: the %s %s lies inside the %s %s", operation, l.role,
                                    l.path.c_str(), d.role, shown(d).c_str()));
    }
  }
  return Status::Ok();
}

// Turns the platform's answer on whether a directory's contents can be removed into a refusal that
// names the run and the directory. A directory that is not found passes, as there is nothing in it
// to empty.
Status Preflight::checkRemovable(const std::string& directory, const std::string& shownAs, const char* operation) {
  Status st = platform::CheckRemovable(directory, /*contentsOnly=*/true);
  if (st.ok() || st.kind() == StatusKind::NotFound) return Status::Ok();
  return Status::Error(Format("[error] refusing to %s: %s cannot be emptied: %s", operation, shownAs.c_str(),
                              st.message().c_str()));
}

Status Preflight::CheckBackup(bool differential) {
  if (Status status = checkApart("back up"); !status.ok()) return status;
  const std::string srcData = src_.getDataPath(), srcIndex = src_.getIndexPath();
  // A full backup empties the store first: a source that is not a database (a mistyped path)
  // would cost the operator the backup they have.
  auto files = src_.listFilesMatching(srcData, "*", "");
  if (!files.ok())
    return Status::Error(Format("[error] %s is not a database directory. details: %s", srcData.c_str(),
                                files.message().c_str()));
  auto found = databaseFilesIn(baseNames(*files));
  if (!found.ok()) return Status::Error("[error] " + found.message());
  // One chunk file or one checkpoint file is enough here. CheckRestoreStore is stricter and wants
  // both kinds in a store.
  if (!found->chunks && !found->checkpoints)
    return Status::Error(Format("[error] %s is not a database directory: it holds no chunk file and no checkpoint file",
                                srcData.c_str()));
  // The index directory has only to be listable; a listing without names passes, as a database may
  // have no index files yet.
  auto index = src_.listFilesMatching(srcIndex, "*", "");
  if (!index.ok())
    return Status::Error(Format("[error] the index directory %s cannot be backed up. details: %s", srcIndex.c_str(),
                                index.message().c_str()));
  // The checks below matter for a full backup into local directories, which empties them. A
  // differential backup or a store without local paths ends here.
  if (differential || !dst_.holdsLocalPaths()) return Status::Ok();
  for (auto [path, role] : {std::pair{dst_.getDataPath(), "the backup directory"},
                            std::pair{dst_.getIndexPath(), "the backup index directory"}}) {
    if (Status status = checkRemovable(path, Format("%s %s [local]", role, path.c_str()), "back up"); !status.ok())
      return status;
  }
  return Status::Ok();
}

// Compares the size of the source's files with the room in a local store. The room counts the
// store's present files as freed, so this fits a run that empties the store first.
Status Preflight::CheckBackupRoom() {
  if (!dst_.holdsLocalPaths()) return Status::Ok();
  std::vector<RoomTarget> targets;
  for (auto [from, to] : {std::pair{src_.getDataPath(), dst_.getDataPath()},
                          std::pair{src_.getIndexPath(), dst_.getIndexPath()}}) {
    RoomTarget t{to, to + " [local]", 0};
    auto files = src_.listFilesMatching(from, "*", "");
    if (!files.ok())
      return Status::Error(Format("[error] failed to measure the free space in %s. details: %s", to.c_str(),
                                  files.message().c_str()));
    for (const auto& f : *files) {
      // One size that cannot be read fails the whole check, because a sum without it would be too
      // small and could let a backup start that does not fit.
      auto size = FileSize(f);
      if (!size.ok())
        return Status::Error(Format("[error] failed to measure the free space in %s. details: %s", to.c_str(),
                                    size.message().c_str()));
      t.needed += *size;
    }
    targets.push_back(std::move(t));
  }
  return checkRoom(targets, false);
}

// Asks for each stored file that a run means to replace whether it can be removed. The identifiers
// are used as file paths, which holds only for a store with local paths, so other stores return at
// once. A file that is not found passes, as nothing has to make way.
Status Preflight::CheckReplaceable(const std::vector<std::string>& identifiers, const char* what) {
  if (!dst_.holdsLocalPaths()) return Status::Ok();
  for (const std::string& id : identifiers) {
    Status st = platform::CheckRemovable(id);
    if (!st.ok() && st.kind() != StatusKind::NotFound)
      return Status::Error(Format("[error] refusing to %s: %s", what, st.message().c_str()));
  }
  return Status::Ok();
}

// Checks the database side of a restore: its directories lie apart from the store's and can be
// emptied. It also leaves local_ filled for checkRestoreNames.
Status Preflight::CheckRestoreTarget() {
  if (Status status = checkApart("restore"); !status.ok()) return status;
  for (const Place& p : local_) {
    if (Status status = checkRemovable(p.path, Format("the %s %s", p.role, p.path.c_str()), "restore"); !status.ok())
      return status;
  }
  return Status::Ok();
}

std::string Preflight::incomplete(const std::string& directory, const std::string& reason) const {
  return Format("[error] %s [%s] holds no complete backup to restore: %s", directory.c_str(), kind_.c_str(),
                reason.c_str());
}

std::string Preflight::notRestored(const std::string& identifier, const std::string& why) const {
  return Format("[warn] %s [%s] is %s: it is not restored", identifier.c_str(), kind_.c_str(), why.c_str());
}

Status Preflight::checkRestoreNames(const std::vector<StoredFile>& data, const std::vector<StoredFile>& index) {
  // Names that are one file to the local file system would overwrite each other; the names of
  // both listings share a map when both go into one directory. The index directory itself is a
  // name of the data directory when it lies directly inside it.
  bool oneDirectory = false;
  std::string indexName;
  // local_ holds two entries only after checkApart has resolved both directories. Otherwise the
  // listings are checked as if they went into separate directories.
  if (local_.size() == 2) {
    const Place& dataPlace = local_[0];
    const Place& indexPlace = local_[1];
    // Two paths that each lie within the other are the same directory, so this is a test for
    // equality made through PathWithin.
    oneDirectory = platform::PathWithin(dataPlace.resolved, indexPlace.resolved) &&
                   platform::PathWithin(indexPlace.resolved, dataPlace.resolved);
    const std::string parent = platform::Utf8FromPath(platform::PathFromUtf8(indexPlace.resolved).parent_path());
    // Looks for an index directory directly inside the data directory. With /db and /db/index,
    // indexName becomes "index", and a stored data file of that name would collide with the
    // directory.
    if (!oneDirectory && platform::PathWithin(parent, dataPlace.resolved) &&
        platform::PathWithin(dataPlace.resolved, parent))
      indexName = platform::Utf8FromPath(platform::PathFromUtf8(indexPlace.resolved).filename());
  }
  std::map<std::string, std::string> dataKeys, indexKeys;
  // The empty value marks a name that is taken by the index directory and not by a stored file;
  // the error further down tells the two cases apart by it.
  if (!indexName.empty()) dataKeys[platform::PathElementKey(indexName)] = "";
  for (const auto* list : {&data, &index}) {
    const bool isData = list == &data;
    std::map<std::string, std::string>& keys = isData || oneDirectory ? dataKeys : indexKeys;
    const std::string& localDir = isData ? src_.getDataPath() : src_.getIndexPath();
    for (const StoredFile& f : *list) {
      // What is not restored needs no place of its own.
      if (!f.leftover.empty() || !versionedOriginal(path::base(f.identifier)).empty()) continue;
      if (!f.plain)
        return Status::Error(Format("[error] refusing to restore: %s [%s] is not a plain file", f.identifier.c_str(),
                                    kind_.c_str()));
      const std::string name = path::base(f.identifier);
      if (Status plain = CheckPlainFileName(name); !plain.ok())
        return Status::Error(Format("[error] refusing to restore from %s [%s]: %s", path::dir(f.identifier).c_str(),
                                    kind_.c_str(), plain.message().c_str()));
      // emplace leaves an earlier entry untouched, so when a key is already taken, it->second
      // still names the first file and the error can show both.
      auto [it, added] = keys.emplace(platform::PathElementKey(name), f.identifier);
      if (added) continue;
      if (it->second.empty())
        return Status::Error(Format("[error] refusing to restore: %s [%s] would take the place of the index "
                                    "directory %s",
                                    f.identifier.c_str(), kind_.c_str(), src_.getIndexPath().c_str()));
      return Status::Error(Format("[error] refusing to restore: %s [%s] and %s [%s] would be one file in %s",
                                  it->second.c_str(), kind_.c_str(), f.identifier.c_str(), kind_.c_str(),
                                  localDir.c_str()));
    }
  }
  return Status::Ok();
}

// Sorts the data listing into leftovers, chunk versions, checkpoints and other files, then proves
// that the chunks form an unbroken log up to the writer checkpoint. What the listing alone can
// settle comes first, then one read of writer.chk, and last the headers of scavenged chunks. The
// first problem ends the restore, while files that are merely left out become warnings in
// plan.notRestored.
Status Preflight::planData(const std::vector<StoredFile>& files, RestorePlan& plan) {
  const std::string dir = dst_.getDataPath();
  using Kind = ExpectedFile::Format;
  struct ChunkVersion {
    int64_t version;
    const StoredFile* file;
  };
  // Being sorted by start number is what lets the coverage walk below go through the chunks once,
  // in ascending order. The pointers lead into files, which must stay unchanged during this call.
  std::map<int64_t, std::vector<ChunkVersion>> chunks;  // by start number
  std::map<std::string, const StoredFile*> checkpoints;  // by name
  // What stands in the place of a file that is missing, for the error that names it.
  std::map<std::string, std::string> instead;
  std::map<std::string, ExpectedFile> kept;
  for (const StoredFile& f : files) {
    // Records every identifier of the listing, including those that are not restored;
    // plan.expected holds only the ones that are.
    plan.listed.insert(f.identifier);
    const std::string name = path::base(f.identifier);
    if (!f.leftover.empty()) {
      plan.notRestored.push_back(notRestored(f.identifier, f.leftover));
      // emplace keeps the first explanation for a name. It reaches the operator only if that file
      // turns out to be missing.
      instead.emplace(name, Format("%s [%s] is %s", f.identifier.c_str(), kind_.c_str(), f.leftover.c_str()));
      continue;
    }
    if (std::string original = versionedOriginal(name); !original.empty()) {
      plan.notRestored.push_back(notRestored(
          f.identifier, Format("a version of %s left by an interrupted differential backup", original.c_str())));
      instead.emplace(original, Format("%s waits beside it: the differential backup that wrote it was interrupted; "
                                       "run it again",
                                       f.identifier.c_str()));
      continue;
    }
    if (dbformat::IsChunkFileName(name)) {
      // The version is the text after the first 13 characters of the name. stoll throws on text
      // that is not a number, so this relies on IsChunkFileName having accepted the name.
      chunks[dbformat::ChunkNumberFromName(name)].push_back({std::stoll(name.substr(13)), &f});
      continue;
    }
    auto checkpoint = MatchPattern("*.chk", name);
    if (!checkpoint.ok()) return Status::Error("[error] " + checkpoint.message());
    // The third value is the last chunk number that a chunk file covers; -1 stands there for files
    // that are not chunks.
    ExpectedFile e{*checkpoint ? Kind::Checkpoint : Kind::Other, f.size, -1, "", false};
    if (*checkpoint) checkpoints[name] = &f;
    // Chunk files have skipped this through continue. They enter kept only when the coverage walk
    // accepts them, so superseded versions never do.
    kept[f.identifier] = e;
  }
  auto also = [&](const std::string& name) {
    auto it = instead.find(name);
    return it == instead.end() ? std::string() : "; " + it->second;
  };
  auto missing = [&](const std::string& name) { return incomplete(dir, name + " is missing" + also(name)); };
  auto missingChunks = [&](int64_t first, int64_t last) {
    return incomplete(dir, chunkRange(first, last) + also(dbformat::ChunkFileName(first)));
  };
  for (const char* name : {dbformat::kWriterCheckpoint, dbformat::kChaserCheckpoint, dbformat::kTruncateCheckpoint}) {
    auto it = checkpoints.find(name);
    if (it == checkpoints.end()) {
      // A restore makes truncate.chk of chaser.chk.
      if (std::string(name) != dbformat::kTruncateCheckpoint) return Status::Error(missing(name));
      continue;
    }
    if (it->second->size < 8)
      return Status::Error(incomplete(dir, Format("%s holds %llu bytes, fewer than the 8 of a checkpoint", name,
                                                  (unsigned long long)it->second->size)));
  }
  // The loop above has returned if writer.chk was not listed, so this lookup finds a real entry
  // and does not insert a null pointer that would then be followed.
  auto writer = dst_.readStoredBytes(checkpoints[dbformat::kWriterCheckpoint]->identifier, 0, 8);
  if (!writer.ok() || writer->size() < 8)
    return Status::Error(Format("[error] failed to read %s [%s]. details: %s",
                                checkpoints[dbformat::kWriterCheckpoint]->identifier.c_str(), kind_.c_str(),
                                writer.ok() ? "the file ended before its 8th byte" : writer.message().c_str()));
  // The bytes are taken as a signed number: eight bytes of 0xFF give -1, which the next test
  // refuses. Without that test a negative position would pass the comparison with the chunk count
  // further down.
  const int64_t writerPosition = int64_t(dbformat::LoadU64(reinterpret_cast<const uint8_t*>(writer->data())));
  if (writerPosition < 0)
    return Status::Error(incomplete(dir, Format("writer.chk holds %lld, which is no position in the log",
                                                (long long)writerPosition)));

  // Of each start number the newest version counts; a scavenged version may cover several
  // chunk numbers, which only its header tells.
  std::vector<const StoredFile*> newest;
  std::vector<ReadRequest> headers;
  for (auto& [start, list] : chunks) {
    // Versions are compared as numbers. With versions 0, 1 and 2 of one start number, 2 goes on to
    // the coverage walk, and 0 and 1 are reported as superseded by it.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    for (size_t i = 0; i + 1 < list.size(); ++i)
      plan.notRestored.push_back(
          notRestored(list[i].file->identifier, "superseded by " + path::base(list.back().file->identifier)));
    newest.push_back(list.back().file);
    // Version 0 covers just the number in its name, so its header is not read. The others need 14
    // bytes, which reach to the end of the two chunk numbers in the header.
    if (list.back().version != 0) headers.push_back({list.back().file->identifier, 0, 14});
  }
  std::vector<Result<std::string>> read = readAll(dst_, headers);
  std::map<std::string, int64_t> ends;
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string& id = headers[i].identifier;
    if (!read[i].ok())
      return Status::Error(Format("[error] failed to read %s [%s]. details: %s", id.c_str(), kind_.c_str(),
                                  read[i].message().c_str()));
    if (read[i]->size() < 14)
      return Status::Error(incomplete(dir, path::base(id) + " is too short for a chunk header"));
    const auto* header = reinterpret_cast<const uint8_t*>(read[i]->data());
    // The start number takes bytes 6 to 9 and the end number bytes 10 to 13, which is why fewer
    // than 14 bytes were refused above.
    const uint32_t start = dbformat::LoadU32(header + 6), end = dbformat::LoadU32(header + 10);
    const int64_t named = dbformat::ChunkNumberFromName(path::base(id));
    if (start != uint64_t(named))
      return Status::Error(incomplete(dir, Format("%s begins at chunk %u by its header, not at chunk %lld as its name "
                                                  "says",
                                                  path::base(id).c_str(), start, (long long)named)));
    // An end before the start would move expected backwards in the walk below and spoil its test
    // for gaps.
    if (end < start)
      return Status::Error(incomplete(
          dir, Format("%s ends at chunk %u by its header, before the chunk it begins at", path::base(id).c_str(), end)));
    ends[id] = end;
  }
  // Every chunk number from 0 up is covered once, through the chunk the writer checkpoint
  // points into.
  int64_t expected = 0;
  const StoredFile* last = nullptr;
  for (const StoredFile* f : newest) {
    const std::string name = path::base(f->identifier);
    const int64_t start = dbformat::ChunkNumberFromName(name);
    auto endOf = ends.find(f->identifier);
    const int64_t end = endOf == ends.end() ? start : endOf->second;
    if (start < expected) {
      // A file that ends below expected adds nothing and can be left out. One that begins below
      // but ends at or past it cannot: if the last file covers 1 to 3 and this one 3 to 5, both
      // hold chunk 3, and dropping either would lose something. last is set here, since expected
      // leaves 0 only together with it.
      if (end < expected) {
        plan.notRestored.push_back(notRestored(f->identifier, "superseded by " + path::base(last->identifier)));
        continue;
      }
      return Status::Error(incomplete(dir, Format("%s and %s both cover chunk %lld", path::base(last->identifier).c_str(),
                                                  name.c_str(), (long long)start)));
    }
    // A start past expected leaves a gap: with expected at 5 and a file that begins at 7, chunks 5
    // to 6 are reported as missing.
    if (start > expected) return Status::Error(missingChunks(expected, start - 1));
    // The listing's size tells a chunk cut short before its footer without reading it.
    if (f->size < uint64_t(dbformat::kChunkHeaderSize + dbformat::kChunkFooterSize))
      return Status::Error(incomplete(dir, Format("%s holds %llu bytes, too few for a chunk's header and footer",
                                                  name.c_str(), (unsigned long long)f->size)));
    // A chunk that has another after it must be finished, so it is marked once its successor is
    // accepted. The last one keeps false, because the database may still have been writing to it.
    if (last) kept[last->identifier].completed = true;
    kept[f->identifier] = ExpectedFile{Kind::Chunk, f->size, end, "", false};
    expected = end + 1;
    last = f;
  }
  // A position on a boundary belongs to the chunk that begins there: exactly 2 * kChunkSize gives
  // chunk 2, so files covering 0 and 1, with expected at 2, are not enough. Chunk files beyond the
  // writer's chunk are kept and not refused.
  const int64_t writerChunk = writerPosition / dbformat::kChunkSize;
  if (writerChunk >= expected) {
    // last is null when no chunk was accepted. That can happen although CheckRestoreStore saw a
    // chunk name, because it counts the names of leftovers too.
    if (!last) return Status::Error(missingChunks(0, writerChunk));
    return Status::Error(incomplete(dir, Format("writer.chk points into chunk %lld, past the last chunk file %s; %s%s",
                                                (long long)writerChunk, path::base(last->identifier).c_str(),
                                                chunkRange(expected, writerChunk).c_str(),
                                                also(dbformat::ChunkFileName(expected)).c_str())));
  }
  keep(files, kept, plan, plan.data);
  return Status::Ok();
}

// Plans the index files. Each one starts as Other; the index map, once it matches its own hash,
// raises its entry to IndexMap and those of the files it names to PTable. Without an index map all
// of them stay Other and are still restored.
Status Preflight::planIndex(const std::vector<StoredFile>& files, RestorePlan& plan) {
  const std::string dir = dst_.getIndexPath();
  using Kind = ExpectedFile::Format;
  std::map<std::string, ExpectedFile> kept;
  std::map<std::string, const StoredFile*> byName;
  const StoredFile* indexMap = nullptr;
  for (const StoredFile& f : files) {
    plan.listed.insert(f.identifier);
    const std::string name = path::base(f.identifier);
    if (!f.leftover.empty()) {
      plan.notRestored.push_back(notRestored(f.identifier, f.leftover));
      continue;
    }
    if (std::string original = versionedOriginal(name); !original.empty()) {
      plan.notRestored.push_back(notRestored(
          f.identifier, Format("a version of %s left by an interrupted differential backup", original.c_str())));
      continue;
    }
    kept[f.identifier] = ExpectedFile{Kind::Other, f.size, -1, "", false};
    byName[name] = &f;
    if (name == dbformat::kIndexMapFileName) indexMap = &f;
  }
  // A young database has no index map yet.
  if (indexMap) {
    // The size is tested before the read because the whole file goes into memory.
    if (indexMap->size > kMaxIndexMapBytes)
      return Status::Error(incomplete(dir, Format("%s holds %llu bytes, more than an index map does",
                                                  dbformat::kIndexMapFileName, (unsigned long long)indexMap->size)));
    auto bytes = dst_.readStoredBytes(indexMap->identifier, 0, size_t(indexMap->size));
    if (!bytes.ok())
      return Status::Error(Format("[error] failed to read %s [%s]. details: %s", indexMap->identifier.c_str(),
                                  kind_.c_str(), bytes.message().c_str()));
    // Taken before the next line moves the bytes away. This hash covers the whole file and goes
    // into the plan, so that the restored copy can be held against what was checked here; the hash
    // line inside the file is tested separately below.
    const std::string contentMd5 = HexEncode(Md5Of(*bytes));
    dbformat::MemoryFile file(std::move(*bytes), indexMap->identifier);
    const std::string stored = dbformat::ReadIndexMapStoredHash(file);
    auto computed = dbformat::ComputeIndexMapHash(file);
    if (!computed.ok())
      return Status::Error(Format("[error] failed to read %s [%s]. details: %s", indexMap->identifier.c_str(),
                                  kind_.c_str(), computed.message().c_str()));
    if (stored != HexEncode(*computed)) {
      // A hash line of 32 lowercase hex digits is shown as it is. Anything else is quoted, since a
      // damaged file can hold arbitrary bytes there.
      const bool digits = stored.size() == 32 && stored.find_first_not_of("0123456789abcdef") == std::string::npos;
      return Status::Error(incomplete(dir, Format("%s does not match its hash line (%s): its bytes give %s",
                                                  dbformat::kIndexMapFileName,
                                                  digits ? stored.c_str() : Quote(stored).c_str(),
                                                  HexEncode(*computed).c_str())));
    }
    kept[indexMap->identifier] = ExpectedFile{Kind::IndexMap, indexMap->size, -1, contentMd5, false};
    dbformat::IndexMapReader reader(file);
    dbformat::IndexMapEntry entry;
    // The entries are read only after the hash has matched, so a damaged map is reported as
    // damaged and not as a list of missing PTables.
    while (reader.Next(entry)) {
      if (entry.kind != dbformat::IndexMapEntry::Kind::PTable) continue;
      auto it = byName.find(entry.ptable);
      // A map that names itself is treated as naming a missing file; otherwise the last line of
      // this loop would turn the map's own entry into a PTable. Leftovers are not in byName, so
      // they cannot stand in for a PTable either.
      if (it == byName.end() || it->second == indexMap)
        return Status::Error(incomplete(dir, Format("%s names the PTable %s, which is missing",
                                                    dbformat::kIndexMapFileName, entry.ptable.c_str())));
      // A PTable ends in a hash of 16 bytes, so a shorter file is refused from its listed size
      // without being read.
      if (it->second->size < 16)
        return Status::Error(incomplete(dir, Format("the PTable %s holds %llu bytes, too few to end in its hash",
                                                    entry.ptable.c_str(), (unsigned long long)it->second->size)));
      // Only the format changes; the size recorded from the listing stays as it was.
      kept[it->second->identifier].format = Kind::PTable;
    }
  }
  keep(files, kept, plan, plan.index);
  return Status::Ok();
}

Status Preflight::checkRestoreRoom(const std::vector<StoredFile>& data, const std::vector<StoredFile>& index,
                                   const RestorePlan& plan) {
  std::vector<RoomTarget> targets = {{src_.getDataPath(), src_.getDataPath(), 0},
                                     {src_.getIndexPath(), src_.getIndexPath(), 0}};
  for (size_t i = 0; i < 2; ++i) {
    // Only files in the plan are added, so superseded chunks and leftovers in the store take no
    // room. checkRoom credits what the present database files will free.
    for (const StoredFile& f : i == 0 ? data : index)
      if (plan.expected.count(f.identifier)) targets[i].needed += f.size;
  }
  return checkRoom(targets, true);
}

// Checks the store's side of a restore and returns the plan for it. The plan is handed out only
// when all the steps have passed.
Result<RestorePlan> Preflight::CheckRestoreStore() {
  const std::string dstData = dst_.getDataPath(), dstIndex = dst_.getIndexPath();
  // A restore empties the database first: a store that cannot give one back (a mistyped
  // directory, prefix or container, refused credentials, a backup that did not finish) would
  // cost the operator the database.
  auto refused = [&](const std::string& where, const Status& s) {
    return Status::Error(Format("[error] access to %s [%s] was refused. details: %s", where.c_str(), kind_.c_str(),
                                s.message().c_str()));
  };
  auto data = dst_.listStoredFiles(dstData);
  if (!data.ok()) {
    // A refusal of access gets its own message, so that wrong credentials are not mistaken for a
    // store without a backup.
    if (data.status().kind() == StatusKind::AccessRefused) return refused(dstData, data.status());
    return Status::Error(Format("[error] %s [%s] holds no backup to restore. details: %s", dstData.c_str(),
                                kind_.c_str(), data.message().c_str()));
  }
  std::vector<std::string> names;
  for (const StoredFile& f : *data) names.push_back(path::base(f.identifier));
  // This looks at names alone and catches a wrong directory early. Whether the files make up a
  // complete backup is left to planData.
  auto found = databaseFilesIn(names);
  if (!found.ok()) return Status::Error("[error] " + found.message());
  const char* none = !found->chunks && !found->checkpoints ? "no chunk file and no checkpoint file"
                     : !found->chunks                      ? "no chunk file"
                     : !found->checkpoints                 ? "no checkpoint file"
                                                           : nullptr;
  if (none)
    return Status::Error(Format("[error] %s [%s] holds no backup to restore: %s found", dstData.c_str(), kind_.c_str(),
                                none));
  auto index = dst_.listStoredFiles(dstIndex);
  if (!index.ok()) {
    if (index.status().kind() == StatusKind::AccessRefused) return refused(dstIndex, index.status());
    return Status::Error(Format("[error] the index backup %s [%s] cannot be restored. details: %s", dstIndex.c_str(),
                                kind_.c_str(), index.message().c_str()));
  }
  // The names are checked while both listings are still whole, before either is sorted into the
  // plan. The room comes last because it depends on the files that both planning steps have kept.
  if (Status outcome = checkRestoreNames(*data, *index); !outcome.ok()) return outcome;
  RestorePlan plan;
  if (Status outcome = planData(*data, plan); !outcome.ok()) return outcome;
  if (Status outcome = planIndex(*index, plan); !outcome.ok()) return outcome;
  if (Status outcome = checkRestoreRoom(*data, *index, plan); !outcome.ok()) return outcome;
  return plan;
}

}  // namespace vantry
