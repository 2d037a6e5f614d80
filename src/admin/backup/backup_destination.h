// The two sides the backup engine sees: the local database (BackupSource) and a backup store
// (BackupDestination). Paths and file identifiers use "/" whatever the platform; a checksum is 32
// lower-case hexadecimal digits, and the empty text means that no checksum is known. Each store
// is built in one call from its options and the StoreOutput its run hands it, and says what it
// does only through that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "utils/restore_check.h"
#include "utils/run_lock.h"

namespace vantry {

// Something an interrupted run of this tool left behind, proven dead, and what became of it.
struct Leftover {
  std::string path;
  std::string what;  // for the operator: "temporary copy of the last chunk", "partial copy"
  int64_t pid = 0;   // the run that made it, no longer running
  Status removal;
};

// One entry of a store's directory as the checks before a restore see it, from the listing alone.
struct StoredFile {
  std::string identifier;
  uint64_t size = 0;
  // False for an entry the store holds that is not a file it can give back (in a local store a
  // link, a device or a pipe).
  bool plain = true;
  // What an interrupted run left there, said for the operator ("an unfinished copy left by an
  // interrupted backup"); empty for a file of the backup.
  std::string leftover;
};

// A stored file with what the store records beside its bytes, for a verify that reads it back.
struct RecordedFile {
  std::string identifier;
  uint64_t size = 0;
  std::optional<std::string> checksum;    // the store's checksum entry; absent when it has none
  std::optional<std::string> contentMd5;  // the MD5 of the bytes uploaded; absent in older backups
  // What an interrupted run left there, said for the operator; empty for a file of the backup.
  std::string leftover;
  // The checksums come with the file's bytes (readStoredBytesTo from offset 0), not with the listing.
  bool checksumsWithBytes = false;
};

// An upload begun and never completed nor aborted, which the service keeps.
struct UnfinishedUpload {
  std::string identifier;
  std::string initiated;  // as the service wrote it
};

// A copy that failed after copyFile or retrieveFile had returned; identifier is the one that call
// was given.
struct CopyFailure {
  std::string identifier;
  Status status;
};

// A file a restore will retrieve, in the order it will.
struct AheadFile {
  std::string identifier;
  std::string localDirectory;  // where it is written, as join(localDirectory, base(identifier))
  uint64_t size = 0;           // as the store listed it
};

class BackupSource {
 public:
  virtual ~BackupSource() = default;
  // Copies the file into a new private temporary directory and returns the copy's path; the
  // caller removes dir(copy) with deleteDir.
  virtual Result<std::string> copyToTempDir(const std::string& path) = 0;
  virtual Status createDirectoryIfNotExists(const std::string& directory) = 0;
  virtual Status deleteDir(const std::string& directory) = 0;
  // Removes every entry of the directory and keeps the directory itself.
  virtual Status deleteFiles(const std::string& directory) = 0;
  virtual std::string getChunkMD5(const std::string& path) = 0;
  virtual std::string getDataPath() = 0;
  virtual std::string getFileMD5(const std::string& path) = 0;
  virtual std::string getIndexPath() = 0;
  // A false flag always comes with an error that says why.
  virtual Result<bool> isReadyForBackup() = 0;
  // Regular files of the directory whose names match include and not exclude (empty: no
  // condition), as join(directory, name), in ascending byte order of the names.
  virtual Result<std::vector<std::string>> listFilesMatching(const std::string& directory, const std::string& include,
                                                             const std::string& exclude) = 0;
  // Removes what interrupted backups left on the source's side and can be proven dead.
  virtual std::vector<Leftover> removeLeftovers() = 0;
  // Locks the database's directories for the rest of the run, refusing when another run holds
  // them. writing: the run fills them (a restore), and one that does not exist yet is made first.
  virtual Result<std::unique_ptr<RunLock>> lock(bool writing) = 0;
};

// A copy the engine will ask for: the local file and the identifier it is stored under.
struct CopyAhead {
  std::string localPath;
  std::string identifier;
};

class BackupDestination {
 public:
  virtual ~BackupDestination() = default;
  // Stores the local file's content under the identifier, replacing a file stored there. A store
  // that checks chunks while copying them (checksChunksWhileCopying) stores a completed chunk
  // whose bytes do not match its footer hash all the same, and then answers with an error of
  // kind Damaged whose text says so without naming the file.
  virtual Status copyFile(const std::string& localPath, const std::string& identifier) = 0;
  // The same for a private file that is no longer needed where it is: a store may take the
  // file itself rather than a copy.
  virtual Status moveFile(const std::string& localPath, const std::string& identifier) {
    return copyFile(localPath, identifier);
  }
  virtual Status createDirectoryIfNotExists(const std::string& directory) = 0;
  virtual Status deleteFile(const std::string& identifier) = 0;
  virtual Status deleteFiles(const std::string& directory) = 0;
  virtual std::string getDataPath() = 0;
  virtual std::string getIndexPath() = 0;
  // The checksum the store keeps for the file, "" when it keeps none; an error of kind NotFound
  // when there is no such file, of another kind when the store could not be asked.
  virtual Result<std::string> getMD5(const std::string& identifier) = 0;
  // "local", "s3" or "azure".
  virtual std::string getModuleName() = 0;
  // Every file stored directly in the directory, as join(directory, name).
  virtual Result<std::vector<std::string>> listFiles(const std::string& directory) = 0;
  // Every entry stored directly in the directory, with what the listing tells of it, and without
  // any line of the store's own: the engine looks at the store with it before it changes
  // anything, and the lines of the operation stay as they are. A refusal of the credentials or
  // rights is an error of kind AccessRefused.
  virtual Result<std::vector<StoredFile>> listStoredFiles(const std::string& directory) = 0;
  // Up to length bytes of the stored file from offset, fewer at its end, without a line of the
  // store's own: the checks before a restore read checkpoints, the index map and chunk headers.
  virtual Result<std::string> readStoredBytes(const std::string& identifier, uint64_t offset, size_t length) = 0;
  // The same streamed into write (return false to abort); restart is told when the store sends
  // the range again from its first byte. Several threads may call it at once.
  // recorded, when given, receives the checksums that came with the bytes (see checksumsWithBytes).
  virtual Status readStoredBytesTo(const std::string& identifier, uint64_t offset, size_t length,
                                   const std::function<bool(const char*, size_t)>& write,
                                   const std::function<void()>& restart, RecordedFile* recorded = nullptr) {
    (void)recorded;
    auto bytes = readStoredBytes(identifier, offset, length);
    if (!bytes.ok()) return bytes.status();
    restart();
    if (!bytes->empty() && !write(bytes->data(), bytes->size())) return Status::Error("writing the bytes read failed");
    return Status::Ok();
  }
  // Every file stored directly in the directory with its recorded checksums, without a line of the
  // store's own; asks nothing that changes the store. readStoredBytes may then be called from
  // several threads at once.
  virtual Result<std::vector<RecordedFile>> listRecordedFiles(const std::string& directory) {
    (void)directory;
    return Status::Error("the store keeps no checksums of its own");
  }
  // The unfinished uploads the service keeps under the directory.
  virtual Result<std::vector<UnfinishedUpload>> listUnfinishedUploads(const std::string& directory) {
    (void)directory;
    return std::vector<UnfinishedUpload>{};
  }
  virtual Status renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) = 0;
  // Writes the stored file to join(localDirectory, base(identifier)), replacing an existing file,
  // and checks what it wrote: the store's own checksum, and what `expected` says.
  virtual Status retrieveFile(const std::string& identifier, const std::string& localDirectory,
                              const ExpectedFile& expected = {}) = 0;
  // The files a restore is about to retrieve, in the order it will (names already checked): a
  // store may read them ahead, into the files retrieveFile then writes. An empty list stops that
  // reading and removes the files it made that were not retrieved.
  virtual void retrieveAhead(std::vector<AheadFile> files) { (void)files; }
  // Connects to the service the store lives in, announcing how (the engine's set-up phase, once
  // the operator has confirmed); a store on the local file system has nothing to do.
  virtual Status setup() = 0;
  // True for a store that hashes a completed chunk's bytes as they pass on their way into it and
  // compares them with its footer hash (see copyFile); the engine checks the others' itself.
  virtual bool checksChunksWhileCopying() { return false; }
  // Locks the store's directories for the rest of the run (after setup), refusing when another
  // run holds them. writing: the run fills them (a backup), and one that does not exist yet is
  // made first. Whatever a store keeps for its lock is left out of its listings and never deleted
  // with its files.
  virtual Result<std::unique_ptr<RunLock>> lock(bool writing) = 0;
  // True for a store whose directories and identifiers are paths of the local file system.
  virtual bool holdsLocalPaths() { return false; }
  // Removes what interrupted backups left in the store's directories and can be proven dead.
  virtual std::vector<Leftover> removeLeftovers() { return {}; }
  // From now on copyFile and retrieveFile may return while the end of their copy (the flush, the
  // move into place, the check of what was written) still runs, so that it overlaps the next
  // copy; settleCopies tells how those ends went. A store that ends every copy before it returns
  // ignores this.
  virtual void overlapCopies() {}
  // The copies copyFile will be asked for next, in this order, unless the run ends first: a store
  // may begin them ahead, as long as what it stores, and what it says and answers in each call,
  // stay as they would be. Each call replaces the last; a copy begun for a call that no longer
  // comes is stopped before this returns, and left as an interrupted run would leave it.
  virtual void copiesAhead(const std::vector<CopyAhead>& copies) { (void)copies; }
  // The first failure, in the order the copies were made, among the copies whose end has run;
  // with wait, once every copy has ended, so that nothing is reported as done before it is.
  virtual std::optional<CopyFailure> settleCopies(bool wait) {
    (void)wait;
    return std::nullopt;
  }
};

}  // namespace vantry
