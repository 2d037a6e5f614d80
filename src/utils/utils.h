// File utilities shared by the backup engine and every backup store: "/" paths, shell-style name
// patterns, whole-file copies, MD5 checksums (of a file's content, or read from a chunk's footer),
// the private copy of the last chunk, and the local directory operations of the local stores.
// A checksum is 32 lower-case hexadecimal digits; the empty text means that none is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/status.h"

namespace vantry {

// Paths of the backup subsystem use "/" as the only separator whatever the platform (the
// system's file functions accept it); backslashes are ordinary characters here.
namespace path {
// Lexical cleaning: repeated "/" collapsed, "." elements dropped, an element followed by ".."
// removed with it, ".." at the start of a rooted path dropped, no trailing "/"; "." when empty.
std::string clean(std::string_view p);
// a and b joined with one "/" and cleaned; an empty element is left out (join("", "") is "").
std::string join(std::string_view a, std::string_view b);
// The last element after trailing "/" are removed; "." for an empty path, "/" for slashes only.
std::string base(std::string_view p);
// Everything before the last element, cleaned; "." when p has no "/".
std::string dir(std::string_view p);
}  // namespace path

// Shell-style match of the whole name: "*" any run of characters but "/", "?" one such
// character, "[...]" one character of a class ("^" negates, "a-z" ranges), "\" escapes the next
// character. A malformed pattern is the error "syntax error in pattern", whatever the name.
Result<bool> MatchPattern(std::string_view pattern, std::string_view name);

// Copies the source to the target, created with rw-rw-rw- (before the mask) or truncated, and
// flushes the target to stable storage.
Status CopyFile(const std::string& source, const std::string& target);

// The footer hash for a chunk (IsChunk), the MD5 of the whole content for any other file.
Result<std::string> GetMD5Checksum(const std::string& path);
// What GetMD5Checksum gives for a file with these bytes, from the bytes themselves: for a file that
// was read once into memory, so that its checksum and what is stored are the same bytes.
Result<std::string> GetMD5ChecksumOfBytes(const std::string& path, const char* data, size_t size);
// The MD5 of the whole content, read with direct access in 1 MiB blocks.
Result<std::string> GetMD5FileChecksum(const std::string& path);
// The hash that a completed chunk carries in its last 16 bytes, read with one direct read of the
// final 4096-byte block; the empty checksum (no error) for a chunk not yet completed.
Result<std::string> GetMD5ChunkChecksum(const std::string& path);
// Copies the first S bytes of the file (S its size when the copy begins) with direct access into
// a new private directory "lastchunk<pid>-<number>" under the system's temporary directory
// (the process id tells a later run whether it is still in use), keeping the file name; returns
// the copy's path. The caller removes the directory.
Result<std::string> CopyToTempDir(const std::string& path);
// What an interrupted run of this program left behind and a later run may remove: the entry
// and the process that made it, which is no longer running.
struct DeadLeftover {
  std::string path;
  int64_t pid = 0;
};
// The private directories of CopyToTempDir under the system's temporary directory whose
// process has ended, and that belong to this user.
std::vector<DeadLeftover> FindDeadTempCopies();
// The name prefix of a temporary file that becomes target once it is complete: it starts with
// "." and the target's name, and carries this process's id.
std::string PartialFilePrefix(const std::string& target);
// Whether the name is one of a temporary file (PartialFilePrefix), or of the shape earlier
// versions gave them, without the process id.
bool IsPartialFileName(std::string_view name);
// The temporary files (PartialFilePrefix) directly in the directory whose process has ended,
// and that belong to this user.
std::vector<DeadLeftover> FindDeadPartialFiles(const std::string& directory);

// True when base(path) begins with "chunk".
bool IsChunk(std::string_view path);

// A stored file's name that may be written into a local directory: not empty, ".", "..", and
// without a path separator of the platform (nor, on Windows, a drive colon).
Status CheckPlainFileName(std::string_view name);

// Creates the directory and its missing parents (rwxr-xr-x before the mask); an existing
// directory is no error.
Status CreateDirectoryIfNotExists(const std::string& directory);
// Removes every entry of the directory with everything beneath it and keeps the directory; a
// missing directory is no error.
Status DeleteDirectoryContents(const std::string& directory);
// Removes the directory with everything in it; a missing directory is no error.
Status DeleteDirectory(const std::string& directory);
// The size of a file in bytes.
Result<uint64_t> FileSize(const std::string& path);
// The bytes that removing everything beneath the directory gives back to its file system: what
// its files take, less those that another hard link keeps. A missing directory gives 0.
Result<uint64_t> ReclaimableBytes(const std::string& directory);

// Names of the regular files directly in the directory (no subdirectories, links or special
// entries), in ascending byte order.
Result<std::vector<std::string>> ListRegularFiles(const std::string& directory);

}  // namespace vantry
