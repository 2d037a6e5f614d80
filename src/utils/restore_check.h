// The check a restore makes of every file it writes, from one pass over the bytes as they are
// written: the checksum the store keeps for the file (S3 and Azure metadata), and for a completed
// chunk the hash in its own footer. Nothing is read back from the disk for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/md5.h"
#include "base/status.h"

namespace vantry {

// Hashes a file's bytes as they are written, in file order. It keeps the MD5 of everything but
// the last 16 bytes apart, since that is what a chunk's footer hash covers.
class RestoreDigest {
 public:
  // Without hash only the size and the first and last 16 bytes are kept, and the hashes of Sums
  // are empty.
  explicit RestoreDigest(bool hash = true);
  RestoreDigest(const RestoreDigest&) = delete;
  RestoreDigest& operator=(const RestoreDigest&) = delete;

  void Update(const char* data, size_t n);
  // Forgets every byte, for a transfer that starts again at the first one.
  void Reset();
  uint64_t Size() const { return size_; }

  struct Sums {
    uint64_t size = 0;
    std::string content;     // MD5 of every byte, as checksum text
    std::string beforeTail;  // MD5 of all but the last 16 bytes (files of 16 bytes or more)
    std::array<uint8_t, 16> tail{};  // the last 16 bytes, zeros in front when the file is shorter
    std::array<uint8_t, 16> head{};  // the first 16 bytes, zeros behind when the file is shorter
  };
  // Once every byte has been given.
  Sums Finish();

 private:
  Md5 md5_;
  bool hash_;
  std::array<uint8_t, 16> head_{};
  std::array<uint8_t, 16> tail_{};
  size_t tailLength_ = 0;
  uint64_t size_ = 0;
};

// What the store holds for a stored file besides its bytes. A local store keeps nothing else
// (kept false); S3 and Azure keep a checksum in the object's metadata, which every complete
// upload leaves, so a missing one (value empty as an optional) means the upload never finished.
struct StoredChecksum {
  bool kept = false;
  std::optional<std::string> value;
};

// What a restore expects of one file beyond what its name tells, from the checks made before
// anything was emptied. The default expects nothing more.
struct ExpectedFile {
  enum class Format {
    Unknown,     // only what the name tells (a completed chunk's footer)
    Other,       // no format of its own
    Checkpoint,  // at least the 8 bytes of its value
    Chunk,       // header numbers as the name says and chunkEnd, footer hash when completed
    IndexMap,    // the very bytes the checks read (and found to match their hash line)
    PTable,      // ends in the MD5 of the bytes before it
  };
  Format format = Format::Unknown;
  std::optional<uint64_t> size;  // the size the store listed
  int64_t chunkEnd = -1;         // the last chunk number a chunk's header must give
  std::string contentMd5;        // of the index map the checks read
  bool completed = false;        // a chunk that others follow, which carries its hash
};

// Whether the bytes written for the stored file `identifier` are the file that was backed up:
// - a kept checksum must be present and equal to the one a backup computes from these bytes
//   (the footer hash for a name beginning with "chunk", the content's MD5 otherwise);
// - a file named like a chunk whose footer carries a hash must hash to it;
// - the size and format that `expected` gives must hold.
// The error names the identifier and says what disagrees.
Status VerifyRestoredFile(const std::string& identifier, RestoreDigest& digest, const StoredChecksum& stored,
                          const ExpectedFile& expected = {});

// For the bytes of a file named like a chunk, given in full: an error of kind Damaged when its
// footer carries a hash that they do not match. Its text does not name the file: "does not match
// the hash in its footer (HASH): its bytes give MD5".
Status CheckFooterHash(RestoreDigest& digest);

}  // namespace vantry
