// Ordinary (cached) file access with the few things the standard library lacks: flushing a file
// or a directory to stable storage, a kernel-side copy, exclusive creation and private
// temporary directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry::platform {

class File {
 public:
  static Result<File> OpenRead(const std::string& path);
  // Creates the file with the permission bits (before the mask; ignored where the system has
  // none), truncating an existing one; with exclusive set an existing file is an error instead.
  // It is open for reading too, so that what was written can be read back.
  static Result<File> Create(const std::string& path, bool exclusive = false, unsigned mode = 0666);
  // Creates a new file in the directory named prefix followed by random characters, never
  // reusing an existing entry; Path() tells its name.
  static Result<File> CreateUnique(const std::string& directory, const std::string& prefix, unsigned mode = 0666);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to size bytes; 0 at the end of the file.
  Result<size_t> Read(char* buffer, size_t size);
  Status Write(const char* buffer, size_t size);
  // Reads up to size bytes at offset, without moving the file's position (other threads may
  // use the file meanwhile); 0 at the end of the file.
  Result<size_t> ReadAt(char* buffer, size_t size, uint64_t offset);
  // Copies up to size bytes from offset of source to the same offset of this file, inside the
  // kernel where the system can (copy_file_range, else sendfile, else through a buffer, as
  // far as the file systems allow); returns the count, 0 at the end of the source.
  Result<size_t> CopyRangeFrom(File& source, uint64_t offset, size_t size);
  // The next range of the file at or after offset that may hold data, as [start, end); holes
  // (ranges that read as zeros and take no space) are skipped where the system tells them.
  // start equals the size at the end of the file.
  struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
  };
  Result<Extent> DataExtent(uint64_t offset, uint64_t size);
  Status Truncate(uint64_t size);
  // Whether the first size bytes look as if they are in the system's cache (a few places
  // probed without waiting for the disk), so that reading them will not keep the disk busy.
  // False where the system cannot tell.
  bool LikelyCached(uint64_t size);
  Result<uint64_t> Size();
  Status Sync();
  Status Close();
  const std::string& Path() const { return path_; }

 private:
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_ = -1;
  std::string path_;
  // How CopyRangeFrom moves bytes into this file: the first way the systems have not refused.
  enum class CopyWay : uint8_t { Range, Sendfile, Buffer };
  CopyWay copyWay_ = CopyWay::Range;
};

// Copies the first size bytes of source into target (both open, target empty), leaving the
// source's holes as holes, and reports every range done (holes included) to progress, in
// slices of a few MiB, once the target holds it: what has been reported can be read back from
// the target. The target ends up exactly size bytes long; a source that turns out shorter than
// size is an error.
Status CopyContent(File& source, File& target, uint64_t size,
                   const std::function<void(uint64_t bytes)>& progress = nullptr);

// Flushes the directory's entries (names created, renamed or removed in it) to stable storage.
Status SyncDirectory(const std::string& directory);

// Creates a new directory inside parent named prefix followed by a random decimal number,
// readable and writable by the owner only, never reusing an existing entry.
Result<std::string> CreateTempDirectory(const std::string& parent, const std::string& prefix);

// Creates the directory and its missing parents with rwxr-xr-x (before the mask), flushing the
// entries of the ones it created; an existing directory is no error.
Status CreateDirectories(const std::string& path);

// Renames a file, replacing an existing file under the new name.
Status RenameReplacing(const std::string& from, const std::string& to);
// The same where both names are on one file system; false, with nothing done, where they are
// not (the file would have to be copied).
Result<bool> RenameWithinFileSystem(const std::string& from, const std::string& to);

// fopen of a UTF-8 path (on Windows through the wide call, so that every name opens).
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

// The absolute form of a path as the system will find it: links resolved and "." and ".."
// elements applied as far as the path exists (on Windows also the letter case and short names
// of the existing part as stored), the part that does not exist yet cleaned by its text.
Result<std::string> ResolvePath(const std::string& path);

// Whether two elements of a path name the same entry: the same bytes, or on Windows the same
// letters in any case.
bool SamePathElement(std::string_view a, std::string_view b);

// The form under which the local file system compares a name: two names with one key are one
// file there. On posix systems the name itself; on Windows the name case-folded, without the
// trailing dots and spaces that Windows strips.
std::string PathElementKey(std::string_view name);

// What an entry is on its file system, links followed: its device and inode (on Windows the
// volume serial number and the file ID). Two paths of one identity name one entry, however they
// are written (links, bind mounts, another drive letter).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool directory = false;
  bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
};
// The error is of kind NotFound where nothing exists at the path.
Result<FileIdentity> IdentityOf(const std::string& path);

// Whether the entry can be removed from its directory, and for a directory everything beneath
// it too; with contentsOnly the entry itself is kept and only what is beneath it is looked at
// (a directory about to be emptied). Asks the system only (permissions, the sticky bit, a
// read-only file system, immutable or append-only entries, mount points); nothing is opened
// for writing or removed. The error names the entry that would stay and why; it is of kind
// NotFound where the path does not exist.
Status CheckRemovable(const std::string& path, bool contentsOnly = false);

// Whether the resolved path inner is outer or lies beneath it, compared element by element.
bool PathWithin(const std::string& inner, const std::string& outer);

// The room on the file system that holds a path, or for a path that does not exist yet, its
// nearest existing parent.
struct FileSystemSpace {
  uint64_t available = 0;  // bytes this process may still write there
  std::string id;          // the same for every path on that file system
};
Result<FileSystemSpace> SpaceOf(const std::string& path);

// What a file takes on its file system, and whether removing this name gives it back (no other
// hard link holds it). Links themselves are not followed.
struct FileUsage {
  uint64_t allocated = 0;
  bool onlyLink = true;
};
Result<FileUsage> UsageOf(const std::string& path);

// What an entry of a directory is. A link is never followed: a symbolic link, and on Windows a
// junction or another reparse point that stands for a name elsewhere.
enum class EntryKind : uint8_t { Missing, File, Directory, Link, Other };

// One entry of a directory listing; size is that of a regular file.
struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::File;
  uint64_t size = 0;
};
// Every entry directly in the directory but "." and "..", in the order the system yields them,
// and never another directory's: "open DIR: reason" where the directory cannot be read (kind
// NotFound where it does not exist), "readdirent DIR: reason" where the listing breaks off.
Result<std::vector<ListedEntry>> ListDirectory(const std::string& directory);

// What is at the path: Missing where nothing is. With followLinks a link counts as what it
// leads to (a dangling one as Missing); size is that of a regular file.
struct EntryStatus {
  EntryKind kind = EntryKind::Missing;
  uint64_t size = 0;
};
Result<EntryStatus> StatEntry(const std::string& path, bool followLinks = true);

// Removes one file, link or empty directory ("remove PATH: reason"; kind NotFound where nothing
// is there).
Status RemoveFile(const std::string& path);
// Removes the entry with everything beneath it, links not followed; nothing there is no error.
// On Windows a read-only file counts as one that may go, since the tool was told to replace it.
Status RemoveAll(const std::string& path);

// Why the name cannot be given to a file in a local directory of this system, or the empty text
// when it can. On Windows: device names, with any extension (CON, NUL.chk, COM1, CONIN$); a
// trailing dot or space, which the system strips, so that the name is another file's; and the
// characters it keeps for itself (<>:"/\|?* and the control characters; ":" names a stream or a
// drive). Elsewhere the empty text. (A separator, a NUL, ".", ".." and the empty name are the
// caller's to refuse, on every system.)
std::string FileNameProblem(std::string_view name);

// A local directory as the operator gave it, in the form from which the paths of its entries are
// composed with "/": on Windows a path on a drive letter that holds ".", ".." or no separator
// after its colon ("C:", "C:db", the current directory of drive C) is made absolute, and the root
// of a share or of the "\\?\" and "\\.\" forms is written with backslashes, so that cleaning
// and joining keep their meaning. Elsewhere, and for every other path, the path as given.
std::string LocalDirectory(const std::string& path);

}  // namespace vantry::platform
