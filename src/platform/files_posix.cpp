/*
 * Carries out the file, directory and path operations of platform/files.h with POSIX calls, using
 * Linux extras where the headers offer them. A File owns one descriptor in handle_, with -1
 * meaning closed, and system call failures come back as a Status built from errno. CopyContent
 * drives a copy by asking the source for DataExtent, moving each extent with CopyRangeFrom on the
 * target, then fixing the length with Truncate. CheckRemovable walks a tree by mutual recursion
 * between the entry and contents checks and changes nothing. For a new file to survive a crash, a
 * caller needs both Sync on the file and SyncDirectory on the directory that holds its name.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "base/strings.h"
#include "platform/files.h"
#include "platform/posix_error.h"

namespace vantry::platform {

Result<File> File::OpenRead(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
#ifdef POSIX_FADV_SEQUENTIAL
  // Files are read from start to end: a larger read-ahead keeps the disk streaming (the
  // Windows half says the same with FILE_FLAG_SEQUENTIAL_SCAN).
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // From here the File owns the descriptor, and its destructor closes it.
  return File(fd, path);
}

Result<File> File::Create(const std::string& path, bool exclusive, unsigned mode) {
  // O_EXCL together with O_CREAT makes the check and the creation one step, so of two processes
  // trying the same name only one succeeds; a symbolic link at the path counts as existing even if
  // it dangles. The mask then applies to mode: 0666 under a mask of 022 gives 0644.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, mode_t(mode));
  if (fd < 0) return SystemError("open", path, errno);
  return File(fd, path);
}

// Retries only when a signal interrupted the call before any byte arrived. A short count is handed
// on as it is, so a caller that needs the buffer full has to call again.
Result<size_t> File::Read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(int(handle_), buffer, size);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return SystemError("read", path_, errno);
  }
}

// Loops because write may take only part of the buffer: if 4 of 10 bytes are accepted, the next
// call passes buffer + 4 and the remaining 6. After an error, the bytes already accepted stay in
// the file.
Status File::Write(const char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t count = ::write(int(handle_), buffer + done, size - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", path_, errno);
    }
    done += size_t(count);
  }
  return Status::Ok();
}

// Uses pread, which takes the offset as an argument and leaves the descriptor's position alone, so
// it does not disturb a Read in progress elsewhere.
Result<size_t> File::ReadAt(char* buffer, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(int(handle_), buffer, size, off_t(offset));
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return SystemError("read", path_, errno);
  }
}

// Samples five single bytes, so true is an estimate: a stretch between two probes may still have
// to come from the disk.
bool File::LikelyCached(uint64_t size) {
#if defined(__linux__) && defined(RWF_NOWAIT)
  // An empty range needs no disk at all, and size - 1 below would wrap around for it.
  if (size == 0) return true;
  const uint64_t places[] = {0, size / 4, size / 2, size - size / 4, size - 1};
  for (uint64_t at : places) {
    char byte;
    struct iovec v = {&byte, 1};
    // Answers at once, with EAGAIN, where the byte would have to come from the disk.
    if (::preadv2(int(handle_), &v, 1, off_t(at), RWF_NOWAIT) != 1) return false;
  }
  return true;
#else
  (void)size;
  return false;
#endif
}

namespace {
// What a file system answers when it cannot do a copy this way: another way may still work.
bool refused(int err) {
  // Errors such as ENOSPC or EIO are left out, since another way of copying would not cure them;
  // they end the copy at once.
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EPERM;
}
}  // namespace

// Tries the ways from copyWay_ onward and remembers a refusal in the target, so later calls go
// straight to the way that worked. The count may be smaller than size, and callers such as
// CopyContent advance by the count returned.
Result<size_t> File::CopyRangeFrom(File& source, uint64_t offset, size_t size) {
  const int in = int(source.handle_), out = int(handle_);
  ssize_t count = -1;
#ifdef __linux__
  while (copyWay_ == CopyWay::Range) {
    // Passing both offsets by pointer leaves the positions of the two descriptors untouched. They
    // are set anew on each turn, so a retry after EINTR starts from the same place.
    loff_t from = loff_t(offset), to = loff_t(offset);
    count = ::copy_file_range(in, &from, out, &to, size, 0);
    if (count >= 0) break;
    if (errno == EINTR) continue;
    if (!refused(errno)) return SystemError("copy", path_, errno);
    // Leaves count at -1, which is what lets the sendfile loop, and after it the buffer, take over
    // within this same call.
    copyWay_ = CopyWay::Sendfile;
  }
  // sendfile writes at the target's position, which nothing else here relies on.
  while (count < 0 && copyWay_ == CopyWay::Sendfile) {
    off_t from = off_t(offset);
    // Only the source offset can be given to sendfile, so the target has to be positioned before
    // each try.
    if (::lseek(out, off_t(offset), SEEK_SET) < 0) return SystemError("seek", path_, errno);
    count = ::sendfile(out, in, &from, size);
    if (count >= 0) break;
    if (errno == EINTR) continue;
    if (!refused(errno)) return SystemError("copy", path_, errno);
    copyWay_ = CopyWay::Buffer;
  }
#endif
  if (count < 0) {
    // One buffer of 1 MiB per thread, kept between calls, so copies on different threads do not
    // share it. A request for 8 MiB therefore moves at most 1 MiB per call this way.
    static thread_local std::string buffer(1u << 20, '\0');
    auto got = source.ReadAt(buffer.data(), std::min(size, buffer.size()), offset);
    if (!got.ok()) return got.status();
    size_t done = 0;
    while (done < *got) {
      // Writes everything that was read before returning, so the count reported is held by the
      // target in full.
      ssize_t written = ::pwrite(out, buffer.data() + done, *got - done, off_t(offset + done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return SystemError("write", path_, errno);
      }
      done += size_t(written);
    }
    count = ssize_t(*got);
  }
  return size_t(count);
}

// Example for a 10 MiB file with data only from 4 to 6 MiB: offset 0 gives [4, 6) MiB, and offset
// 6 MiB gives [10, 10), which tells CopyContent that the rest is a hole. The returned start is at
// or after offset as long as offset does not pass size; CopyContent subtracts the two and relies
// on that.
Result<File::Extent> File::DataExtent(uint64_t offset, uint64_t size) {
  if (offset >= size) return Extent{size, size};
#ifdef SEEK_DATA
  // Seeking moves the descriptor's position, so a Read after this call would not continue where
  // the last one stopped.
  off_t data = ::lseek(int(handle_), off_t(offset), SEEK_DATA);
  if (data < 0) {
    // No data after offset (ENXIO), or a file system without hole reporting: all data then.
    if (errno == ENXIO) return Extent{size, size};
    return Extent{offset, size};
  }
  // The file may have grown beyond the size the caller works with; data found out there is not
  // part of this range.
  if (uint64_t(data) >= size) return Extent{size, size};
  off_t hole = ::lseek(int(handle_), data, SEEK_HOLE);
  // If the hole cannot be found, everything up to size is treated as data, which costs extra
  // copying but drops nothing.
  uint64_t end = hole < 0 ? size : std::min<uint64_t>(uint64_t(hole), size);
  return Extent{uint64_t(data), end};
#else
  return Extent{offset, size};
#endif
}

// Also lengthens a file, and the added part reads as zeros. CopyContent needs this when the source
// ends in a hole, since nothing is written there.
Status File::Truncate(uint64_t size) {
  if (::ftruncate(int(handle_), off_t(size)) != 0) return SystemError("truncate", path_, errno);
  return Status::Ok();
}

Result<uint64_t> File::Size() {
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return SystemError("stat", path_, errno);
  return uint64_t(st.st_size);
}

// Flushes the file's content and metadata, but not necessarily its name in the directory;
// SyncDirectory does that.
Status File::Sync() {
  if (::fsync(int(handle_)) != 0) return SystemError("sync", path_, errno);
  return Status::Ok();
}

Status File::Close() {
  if (handle_ < 0) return Status::Ok();
  int fd = int(handle_);
  // Cleared before the close and whatever its outcome, so a second Close or the destructor cannot
  // close a number that another open may have been given since. The destructor drops the error, so
  // a caller that cares about it has to call Close itself.
  handle_ = -1;
  if (::close(fd) != 0) return SystemError("close", path_, errno);
  return Status::Ok();
}

Status SyncDirectory(const std::string& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", directory, errno);
  int rc = ::fsync(fd);
  // Saved at once because the close that follows may overwrite errno.
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; their entries are as safe as they get.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return SystemError("sync", directory, err);
  return Status::Ok();
}

// Relies on mkdir failing with EEXIST for a taken name, which makes the choice and the creation
// one step. Any other error ends the search, since a different name would not help.
Result<std::string> CreateTempDirectory(const std::string& parent, const std::string& prefix) {
  std::random_device device;
  std::mt19937_64 rng((uint64_t(device()) << 32) ^ device() ^ uint64_t(::getpid()));
  std::string base = parent.empty() ? "." : parent;
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = base + "/" + prefix + std::to_string(uint32_t(rng()));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return SystemError("mkdir", path, errno);
  }
  return Status::Error(Format("mkdir %s/%s*: too many existing entries", base.c_str(), prefix.c_str()));
}

// Recurses towards the root until it meets an existing directory, then creates the missing ones on
// the way back. For "a/b/c" with only "a" present it makes "a/b", flushes "a", makes "a/b/c" and
// flushes "a/b".
Status CreateDirectories(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return SystemError("mkdir", path, ENOTDIR);
  }
  // Parents first, from the longest existing prefix down.
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Skips repeated separators, so "a//b" has the parent "a".
    size_t end = path.find_last_not_of('/', slash);
    if (end != std::string::npos) {
      Status parent = CreateDirectories(path.substr(0, end + 1));
      if (!parent.ok()) return parent;
    }
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    // Another process may have created the directory between the first stat and this mkdir; that
    // counts as success.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return SystemError("mkdir", path, err);
  }
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  return SyncDirectory(parent);
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

namespace {
Status renameError(const std::string& from, const std::string& to, int err) {
  return Status::Error(Format("rename %s %s: %s", from.c_str(), to.c_str(), strerror(err)));
}
}  // namespace

Result<bool> RenameWithinFileSystem(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // The one failure that is an answer rather than an error: the caller can then copy the file
  // instead.
  if (errno == EXDEV) return false;
  return renameError(from, to, errno);
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  auto renamed = RenameWithinFileSystem(from, to);
  if (!renamed.ok()) return renamed.status();
  // Here a false result means the replacement did not happen, so it is turned back into the EXDEV
  // error.
  return *renamed ? Status::Ok() : renameError(from, to, EXDEV);
}

Result<std::string> ResolvePath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(path.empty() ? "." : path, ec);
  if (!ec) absolute = fs::weakly_canonical(absolute, ec);
  if (ec) return Status::Error(Format("resolve %s: %s", path.c_str(), ec.message().c_str()));
  // Trailing separators go, except for the root itself, so "/data/new/" and "/data/new" resolve to
  // the same text.
  std::string resolved = absolute.lexically_normal().string();
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

bool SamePathElement(std::string_view a, std::string_view b) { return a == b; }

std::string PathElementKey(std::string_view name) { return std::string(name); }

Result<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) {
    int err = errno;
    return PathError("stat", path, err, /*notADirectory=*/true);
  }
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), S_ISDIR(st.st_mode)};
}

namespace {

// What the removal of an entry depends on, links not followed.
struct EntryState {
  struct stat st {};
  bool immutable = false;
  bool appendOnly = false;
  bool mountRoot = false;
};

Result<EntryState> entryState(const std::string& path) {
  EntryState state;
  if (::lstat(path.c_str(), &state.st) != 0) {
    int err = errno;
    return PathError("stat", path, err);
  }
#if defined(__linux__) && defined(STATX_ATTR_IMMUTABLE)
  // The attributes come without opening the entry; where the system cannot tell them, they
  // count as unset and the removal itself reports them.
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0) {
    // An attribute counts only if the mask says the file system reports it; a clear bit without
    // the mask would tell nothing.
    state.immutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
    state.appendOnly = (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
#ifdef STATX_ATTR_MOUNT_ROOT
    state.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
#endif
  }
#endif
  return state;
}

// The checks of one directory whose entries are to be removed, and of each entry in it.
class RemovalCheck {
 public:
  // Whether entries can be removed from the directory at all.
  static Status directoryAllows(const std::string& dir, const EntryState& state) {
    struct statvfs fs;
    if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
      return Status::Error(Format("%s is on a read-only file system", dir.c_str()));
    if (state.immutable) return Status::Error(Format("%s is immutable", dir.c_str()));
    if (state.appendOnly) return Status::Error(Format("%s is append-only", dir.c_str()));
    // Listing it and removing its entries take reading, writing and searching it.
    if (::faccessat(AT_FDCWD, dir.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
      return Status::Error(Format("the entries of %s cannot be removed: %s", dir.c_str(), strerror(errno)));
    return Status::Ok();
  }

  // The entry `path` of the directory `dir` (whose state is dirState), with what is beneath it.
  static Status entry(const std::string& dir, const EntryState& dirState, const std::string& path) {
    // Reads the entry itself and not a link's target, so a symbolic link is judged as a link and
    // the walk does not leave the tree through it.
    auto state = entryState(path);
    if (!state.ok()) return state.status();
    if (state->immutable) return Status::Error(Format("%s is immutable", path.c_str()));
    if (state->appendOnly) return Status::Error(Format("%s is append-only", path.c_str()));
    const uid_t me = ::geteuid();
    // In a sticky directory only the entry's owner, the directory's owner or root may remove an
    // entry. In a directory of mode 1777 owned by root, user 1000 is refused for a file of user
    // 1001.
    if ((dirState.st.st_mode & S_ISVTX) && me != 0 && state->st.st_uid != me && dirState.st.st_uid != me)
      return Status::Error(Format("%s belongs to another user, and its directory %s lets only the owner remove it",
                                  path.c_str(), dir.c_str()));
    // Removing a file depends on its directory, so the file's own permission bits are not looked
    // at.
    if (!S_ISDIR(state->st.st_mode)) return Status::Ok();
    // A changed device number reveals a mounted file system; the mount root attribute also catches
    // a bind mount from the same file system, where the numbers agree.
    if (state->mountRoot || state->st.st_dev != dirState.st.st_dev)
      return Status::Error(Format("%s is a mount point", path.c_str()));
    return contents(path, *state);
  }

  // Everything beneath the directory.
  static Status contents(const std::string& dir, const EntryState& state) {
    if (Status allowed = directoryAllows(dir, state); !allowed.ok()) return allowed;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return SystemError("open", dir, errno);
    // The names are collected and the listing closed before descending, so a deep tree does not
    // hold one descriptor open per level.
    std::vector<std::string> names;
    // A null from readdir means either the end or a failure, and only errno tells them apart.
    errno = 0;
    while (struct dirent* entry = ::readdir(listing)) {
      if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    int err = errno;
    ::closedir(listing);
    if (err != 0) return SystemError("readdir", dir, err);
    const std::string prefix = dir == "/" ? dir : dir + "/";
    for (const std::string& name : names) {
      Status st = entry(dir, state, prefix + name);
      // An entry removed meanwhile needs no removal.
      if (!st.ok() && st.kind() != StatusKind::NotFound) return st;
    }
    return Status::Ok();
  }
};

}  // namespace

Status CheckRemovable(const std::string& path, bool contentsOnly) {
  // Comes first in both modes, so a missing path is reported before its parent is examined.
  auto state = entryState(path.empty() ? "." : path);
  if (!state.ok()) return state.status();
  if (contentsOnly) {
    // The state describes the link itself, so a symbolic link to a directory is refused here too.
    if (!S_ISDIR(state->st.st_mode)) return SystemError("open", path, ENOTDIR);
    return RemovalCheck::contents(path, *state);
  }
  size_t slash = path.find_last_of('/');
  // "db" gives ".", "/db" gives "/", and "/srv/db" gives "/srv".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  auto dirState = entryState(dir);
  if (!dirState.ok()) return dirState.status();
  if (Status allowed = RemovalCheck::directoryAllows(dir, *dirState); !allowed.ok()) return allowed;
  return RemovalCheck::entry(dir, *dirState, path);
}

Result<FileSystemSpace> SpaceOf(const std::string& path) {
  auto resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.status();
  std::string at = *resolved;
  struct stat st;
  // Climbs to the nearest existing parent: with only "/srv" present, "/srv/new/a" becomes
  // "/srv/new" and then "/srv". Errors other than a missing element stop the climb, since going on
  // would measure a place that may not be the right one.
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return SystemError("stat", at, errno);
    size_t slash = at.find_last_of('/');
    if (slash == std::string::npos || at == "/") return SystemError("stat", at, ENOENT);
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  struct statvfs fs;
  if (::statvfs(at.c_str(), &fs) != 0) return SystemError("statvfs", at, errno);
  // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize: 1000
  // blocks of 4096 bytes give 4096000.
  return FileSystemSpace{uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize), std::to_string(uint64_t(st.st_dev))};
}

Result<FileUsage> UsageOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return SystemError("stat", path, errno);
  // st_blocks counts units of 512 bytes whatever the block size, so 8 means 4096 bytes, and a file
  // with holes shows less than its length. Directories commonly have several links from "." and
  // "..", so their link count is not consulted.
  return FileUsage{uint64_t(st.st_blocks) * 512u, S_ISDIR(st.st_mode) || st.st_nlink <= 1};
}

namespace {
// Devices, sockets and pipes come out as Other. Missing is not produced here; StatEntry returns it
// when the lookup fails.
EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

Result<std::vector<ListedEntry>> ListDirectory(const std::string& directory) {
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return PathError("open", directory, errno);
  std::vector<ListedEntry> out;
  int err = 0;
  for (;;) {
    // Reset on each turn, because the fstatat of the previous entry may have left an error behind.
    errno = 0;
    struct dirent* e = ::readdir(listing);
    if (!e) {
      err = errno;
      break;
    }
    if (::strcmp(e->d_name, ".") == 0 || ::strcmp(e->d_name, "..") == 0) continue;
    // Copies the name now, since the next readdir may overwrite the memory it points to.
    ListedEntry entry{e->d_name, EntryKind::Other, 0};
    struct stat st;
    // An entry removed meanwhile is left out.
    if (::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.kind = kindOf(st.st_mode);
    if (entry.kind == EntryKind::File) entry.size = uint64_t(st.st_size);
    out.push_back(std::move(entry));
  }
  ::closedir(listing);
  // A listing that broke off is discarded whole, so a caller does not take part of a directory for
  // all of it.
  if (err != 0) return SystemError("readdirent", directory, err);
  return out;
}

Result<EntryStatus> StatEntry(const std::string& path, bool followLinks) {
  struct stat st;
  int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    // Only ENOENT reads as Missing; a lack of permission, for one, stays an error. CreateUnique
    // passes followLinks as false so that a dangling link still counts as a name taken.
    if (errno == ENOENT) return EntryStatus{};
    return SystemError("stat", path, errno);
  }
  EntryKind kind = kindOf(st.st_mode);
  return EntryStatus{kind, kind == EntryKind::File ? uint64_t(st.st_size) : 0};
}

Status RemoveFile(const std::string& path) {
  // The C library's remove handles files and empty directories alike; a directory with entries
  // fails.
  if (::remove(path.c_str()) != 0) return PathError("remove", path, errno);
  return Status::Ok();
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // After a failure, part of the tree may already be gone.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Status::Error(Format("unlinkat %s: %s", path.c_str(), ec.message().c_str()));
  return Status::Ok();
}

std::string FileNameProblem(std::string_view) { return ""; }

std::string LocalDirectory(const std::string& path) { return path; }

}  // namespace vantry::platform
