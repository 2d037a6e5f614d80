/*
 * Provides slash-path helpers, name patterns, backup checksums, file copies and the listing and
 * emptying of directories. GetMD5Checksum chooses by name between hashing a whole file and reading
 * the hash that a chunk carries in its footer. Whole-file hashing and CopyToTempDir pull their
 * data through BlockReader, whose thread reads ahead into a ring of slots under one mutex. The
 * names built by tempCopyPrefix and PartialFilePrefix carry the process id, which the searches for
 * dead leftovers parse back, so the builders and the parsers must change together.
 */
#include "utils/utils.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/strings.h"
#include "dbformat/chunk.h"
#include "dbformat/hash.h"
#include "dbformat/path.h"
#include "platform/console.h"
#include "platform/direct_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vantry {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Paths

namespace path {

std::string clean(std::string_view p) { return dbformat::CleanPath(p); }

std::string join(std::string_view a, std::string_view b) { return dbformat::JoinPath(a, b); }

// Trailing slashes do not count: "a/b/" gives "b", "///" gives "/" and an empty path gives ".".
std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the piece, so that "/x" hands "/" to clean and not an empty text.
  return clean(p.substr(0, slash + 1));
}

}  // namespace path

// ---------------------------------------------------------------------------------------------
// Name patterns

namespace {

const char kBadPattern[] = "syntax error in pattern";

// Matches one character class starting just after "[" in pattern; advances pos past "]".
// Returns -1 for a malformed class, else 1 on a match and 0 otherwise.
int matchClass(std::string_view pattern, size_t& pos, unsigned char c) {
  bool negated = false;
  if (pos < pattern.size() && pattern[pos] == '^') {
    negated = true;
    ++pos;
  }
  bool matched = false;
  // A "]" straight after "[" or "[^" does not close the class; readChar then refuses it, so "[]"
  // and "[]a]" are malformed.
  bool first = true;
  for (;;) {
    if (pos >= pattern.size()) return -1;
    if (pattern[pos] == ']' && !first) {
      ++pos;
      break;
    }
    first = false;
    auto readChar = [&](unsigned char& out) -> bool {
      if (pos >= pattern.size()) return false;
      char ch = pattern[pos];
      // Unescaped, "-" is accepted only between the two ends of a range, so "[-a]" and "[a-]" are
      // malformed.
      if (ch == '-' || ch == ']') return false;
      if (ch == '\\') {
        ++pos;
        if (pos >= pattern.size()) return false;
        ch = pattern[pos];
      }
      out = static_cast<unsigned char>(ch);
      ++pos;
      return true;
    };
    unsigned char lo = 0, hi = 0;
    if (!readChar(lo)) return -1;
    hi = lo;
    if (pos < pattern.size() && pattern[pos] == '-') {
      ++pos;
      if (!readChar(hi)) return -1;
    }
    // The loop goes on after a match, because pos has to end past the "]" and a malformed
    // remainder must still be found. A reversed range such as "z-a" matches nothing and is no
    // error.
    if (lo <= c && c <= hi) matched = true;
  }
  // For "[^a-c]" and 'b' both are true, giving 0; for 'x' only negated is, giving 1.
  return matched != negated ? 1 : 0;
}

// Whether the whole pattern is well formed.
bool validPattern(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size();) {
    char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 >= pattern.size()) return false;
      i += 2;
    } else if (ch == '[') {
      size_t pos = i + 1;
      // Only the shape of the class matters here, so the character tested is arbitrary.
      if (matchClass(pattern, pos, 0) < 0) return false;
      i = pos;
    } else {
      ++i;
    }
  }
  return true;
}

// Matches the pattern from pi on against the name from ni on, and succeeds only when both run out
// together. The pattern must have passed validPattern: the step past a backslash reads the next
// character without a bounds check.
bool matchFrom(std::string_view pattern, size_t pi, std::string_view name, size_t ni) {
  while (pi < pattern.size()) {
    char ch = pattern[pi];
    if (ch == '*') {
      while (pi < pattern.size() && pattern[pi] == '*') ++pi;
      // Tries the rest of the pattern at each place where the star could end, the empty run first.
      // For "a*c" and "abc" the rest "c" fails at k = 1 and matches at k = 2.
      for (size_t k = ni;; ++k) {
        if (matchFrom(pattern, pi, name, k)) return true;
        // Tested after the attempt, so that the rest of the pattern may itself begin at the "/".
        if (k >= name.size() || name[k] == '/') return false;
      }
    }
    if (ni >= name.size()) return false;
    unsigned char c = static_cast<unsigned char>(name[ni]);
    if (ch == '?') {
      if (c == '/') return false;
      ++pi;
    } else if (ch == '[') {
      size_t pos = pi + 1;
      if (c == '/' || matchClass(pattern, pos, c) != 1) return false;
      pi = pos;
    } else {
      if (ch == '\\') ++pi;
      if (static_cast<unsigned char>(pattern[pi]) != c) return false;
      ++pi;
    }
    ++ni;
  }
  return ni == name.size();
}

}  // namespace

Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  // Checked up front, since matchFrom stops at the first mismatch and would not notice a malformed
  // part further on.
  if (!validPattern(pattern)) return Status::Error(kBadPattern);
  return matchFrom(pattern, 0, name, 0);
}

// ---------------------------------------------------------------------------------------------
// Checksums and copies

namespace {

// Has to be a multiple of platform::kDirectAlignment, so that a read rounded up to that alignment
// still fits a buffer.
constexpr size_t kBlockSize = 1u << 20;
constexpr size_t kHashSize = 16;

// Reads a direct-access file block by block on a thread of its own, so that the disk works
// while the caller hashes or writes the previous block. Blocks are handed over in file order.
class BlockReader {
 public:
  // Reads at most limit bytes (all of the file when limit is UINT64_MAX).
  BlockReader(platform::DirectFile& file, uint64_t limit) : file_(file), limit_(limit) {
    // The buffers must exist before the thread starts, as run fills them at once.
    for (auto& slot : slots_) slot.buffer = std::make_unique<platform::AlignedBuffer>(kBlockSize);
    thread_ = std::jthread([this] { run(); });
  }
  // Wakes a run that waits for a free slot; thread_ is then the first member destroyed, which
  // joins it. The file must outlive the reader.
  ~BlockReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
  }

  struct Block {
    const char* data = nullptr;
    size_t size = 0;      // bytes read
    size_t wanted = 0;    // bytes asked for; fewer read means the file ended
    Status status;
    bool last = false;
  };

  // The next block; after a block with last set or an error, Next must not be called again.
  Block Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The data handed out points into a slot, so it is valid only until the next call, which gives
    // that slot back.
    if (consumed_ > 0) {
      // The previous block may be refilled now.
      slots_[(consumed_ - 1) % kSlots].full = false;
      cv_.notify_all();
    }
    Slot& slot = slots_[consumed_ % kSlots];
    // After a last block the thread has ended and fills no further slot, so another wait here
    // might not end.
    cv_.wait(lock, [&] { return slot.full; });
    ++consumed_;
    return Block{slot.buffer->data(), slot.size, slot.wanted, slot.status, slot.last};
  }

 private:
  // One slot stays with the caller while up to two are read ahead.
  static constexpr size_t kSlots = 3;
  struct Slot {
    std::unique_ptr<platform::AlignedBuffer> buffer;
    size_t size = 0;
    size_t wanted = 0;
    Status status;
    bool last = false;
    bool full = false;
  };

  void run() {
    uint64_t offset = 0;
    for (size_t n = 0;; ++n) {
      Slot& slot = slots_[n % kSlots];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !slot.full; });
        if (stop_) return;
      }
      // A slot that is not full belongs to this thread, so the read runs without the lock; the
      // caller looks at the slot only after full is set.
      size_t wanted = size_t(std::min<uint64_t>(limit_ - offset, kBlockSize));
      size_t ask = (wanted + platform::kDirectAlignment - 1) / platform::kDirectAlignment * platform::kDirectAlignment;
      Status status;
      size_t got = 0;
      if (ask > 0) {
        auto r = file_.ReadFull(slot.buffer->data(), ask, offset);
        if (r.ok()) {
          // ask is rounded up, so the read may bring bytes past limit_, which are not counted.
          got = std::min(*r, wanted);
        } else {
          status = r.status();
        }
      }
      offset += got;
      // Without a limit a short read marks the end: a 2 MiB file gives two full blocks and then an
      // empty one marked last. With a limit of 2 MiB the second block is already the last. As a
      // short read ends the stream, each read starts at a multiple of kBlockSize.
      bool last = !status.ok() || got < wanted || offset >= limit_ || wanted == 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.size = got;
        slot.wanted = wanted;
        slot.status = status;
        slot.last = last;
        slot.full = true;
      }
      cv_.notify_all();
      if (last) return;
    }
  }

  platform::DirectFile& file_;
  uint64_t limit_;
  Slot slots_[kSlots];
  size_t consumed_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::jthread thread_;  // last: joined before the slots go
};

// Comparing the range with itself shifted by one byte shows that all bytes equal the first, which
// was found to be zero.
bool allZero(const char* p, size_t n) { return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0); }

std::string errorText(const std::error_code& ec) { return ec.message(); }

}  // namespace

// Goes by the beginning of the last path element alone, so "chunks.txt" counts too.
bool IsChunk(std::string_view p) { return StartsWith(path::base(p), "chunk"); }

Result<std::string> GetMD5Checksum(const std::string& p) {
  return IsChunk(p) ? GetMD5ChunkChecksum(p) : GetMD5FileChecksum(p);
}

Result<std::string> GetMD5ChecksumOfBytes(const std::string& p, const char* data, size_t size) {
  if (!IsChunk(p)) return dbformat::HexDigest(dbformat::Md5Of(std::string_view(data, size)));
  // A chunk is not hashed: its last 16 bytes are taken as the hash it carries, and zeros there
  // give an empty text instead of an error.
  if (size < kHashSize)
    return Status::Error(Format("chunk %s is too short to hold a checksum: %zu bytes", p.c_str(), size));
  if (allZero(data + size - kHashSize, kHashSize)) return std::string();
  dbformat::Md5Digest hash;
  memcpy(hash.data(), data + size - kHashSize, kHashSize);
  return dbformat::HexDigest(hash);
}

Result<std::string> GetMD5FileChecksum(const std::string& p) {
  auto file = platform::DirectFile::OpenRead(p);
  if (!file.ok()) return Status::Error("failed to open file: " + file.message());
  dbformat::Md5 md5;
  {
    // The inner block ends the reader, and with it the thread using the file, before Close.
    BlockReader reader(*file, UINT64_MAX);
    for (;;) {
      BlockReader::Block block = reader.Next();
      if (!block.status.ok()) return Status::Error("failed to calculate file checksum: " + block.status.message());
      md5.Update(block.data, block.size);
      if (block.last) break;
    }
  }
  (void)file->Close();
  return dbformat::HexDigest(md5.Final());
}

Result<std::string> GetMD5ChunkChecksum(const std::string& p) {
  std::error_code ec;
  uint64_t size = fs::file_size(p, ec);
  if (ec) return Status::Error(Format("failed to get stats of chunk: %s, stat %s: %s", p.c_str(), p.c_str(),
                                      errorText(ec).c_str()));
  auto file = platform::DirectFile::OpenRead(p);
  if (!file.ok()) return Status::Error(Format("failed to open chunk: %s, %s", p.c_str(), file.message().c_str()));
  if (size < kHashSize)
    return Status::Error(Format("chunk %s is too short to hold a checksum: %llu bytes", p.c_str(),
                                static_cast<unsigned long long>(size)));
  const uint64_t block = platform::kDirectAlignment;
  // Only the end of the chunk is read, from an aligned offset. If the alignment is 4096, a size of
  // 10000 gives start 8192 and rest 1808, while 8192 gives rest 0 and the last full block, from
  // 4096, is taken. The size is at least 16 here, so a rest of 0 implies a whole block and the
  // subtraction cannot wrap.
  uint64_t start = size / block * block;
  uint64_t rest = size - start;
  if (rest == 0) {
    start = size - block;
    rest = block;
  }
  uint64_t position = start > 0 ? start : 0;
  platform::AlignedBuffer buffer(block);
  auto got = file->ReadFull(buffer.data(), block, position);
  size_t n = got.ok() ? *got : 0;
  // A failed or short read is printed here but does not return yet; the number of bytes obtained
  // decides below.
  if (!got.ok() || n < rest) {
    std::string reason = !got.ok() ? got.message() : (n == 0 ? "EOF" : "unexpected EOF");
    platform::WriteAll(platform::Stream::Out,
                       Format("failed to read checksum from chunk: %llu / %zu : %s\n",
                              static_cast<unsigned long long>(position), n, reason.c_str()));
  }
  // Bytes the file gained after its size was taken are not part of the chunk we measured.
  size_t end = std::min<size_t>(n, size_t(rest));
  if (end < kHashSize)
    return Status::Error(Format("failed to read checksum from chunk: %s: only %zu bytes read", p.c_str(), end));
  (void)file->Close();
  // The footer ends the bytes read; a file shorter than a footer leaves its start zero.
  uint8_t footerBytes[dbformat::kChunkFooterSize] = {};
  size_t footerLength = std::min<size_t>(end, dbformat::kChunkFooterSize);
  memcpy(footerBytes + dbformat::kChunkFooterSize - footerLength, buffer.data() + end - footerLength, footerLength);
  dbformat::ChunkFooter footer = dbformat::ParseChunkFooter(footerBytes);
  if (footer.HasInitialChecksum()) return std::string();
  return dbformat::HexDigest(footer.hash);
}

namespace {

const char kTempCopyName[] = "lastchunk";
const char kPartialName[] = ".partial-";

// For process 4242 this is "lastchunk4242-"; FindDeadTempCopies accepts only digits after the
// dash.
std::string tempCopyPrefix() { return kTempCopyName + std::to_string(platform::CurrentProcessId()) + "-"; }

bool madeOf(std::string_view text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// The process id in text that is a decimal number and nothing else; 0 when it is not.
int64_t processIdIn(std::string_view digits) {
  // Eighteen digits fit in a 64-bit integer, so stoll cannot overflow.
  if (digits.size() > 18 || !madeOf(digits, "0123456789")) return 0;
  return std::stoll(std::string(digits));
}

// An entry that a run of this program made, as its name tells, and that is proven dead: not
// this process, no process of that id running, and the entry this user's.
bool deadAndOurs(const std::string& entry, int64_t pid) {
  // An id that another process has since been given counts as running, and the entry is then left
  // alone. The 0 and -1 of names without a usable id fail the first test.
  return pid > 0 && pid != platform::CurrentProcessId() && !platform::ProcessIsRunning(pid) &&
         platform::OwnedByCurrentUser(entry);
}

}  // namespace

// Reports what it finds and removes nothing; an error while listing ends the search with what was
// found so far.
std::vector<DeadLeftover> FindDeadTempCopies() {
  std::vector<DeadLeftover> found;
  // Named the way CreateTempDirectory names what it makes.
  std::string parent = platform::TempDir();
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == platform::PathSeparator())) parent.pop_back();
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!StartsWith(name, kTempCopyName)) continue;
    // lastchunk<pid>-<number>
    std::string_view rest = std::string_view(name).substr(sizeof(kTempCopyName) - 1);
    // "lastchunk4242-17" leaves "4242-17" here, so dash is 4 and the id 4242.
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !madeOf(rest.substr(dash + 1), "0123456789")) continue;
    int64_t pid = processIdIn(rest.substr(0, dash));
    std::error_code sec;
    // symlink_status looks at the entry itself, so a link to a directory is passed over.
    if (!fs::is_directory(it->symlink_status(sec)) || sec) continue;
    const std::string entry = parent + "/" + name;
    if (deadAndOurs(entry, pid)) found.push_back({entry, pid});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return found;
}

std::string PartialFilePrefix(const std::string& target) {
  // For /data/index and process 4242 this is ".index.partial-4242-".
  return "." + path::base(target) + kPartialName + std::to_string(platform::CurrentProcessId()) + "-";
}

namespace {

// The process id that a temporary file's name carries: ".<name>.partial-<pid>-<random>" gives
// pid; 0 for a name of that shape without one (as earlier versions wrote them, ".<name>.partial-
// <random>"); -1 for any other name.
int64_t partialFileProcess(std::string_view name) {
  // The last occurrence counts, since a target's own name may contain the marker.
  // ".a.partial-42-x9" gives at 2 and rest "42-x9", so the id is 42.
  size_t at = name.rfind(kPartialName);
  if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2) return -1;
  std::string_view rest = name.substr(at + sizeof(kPartialName) - 1);
  const char* random = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return madeOf(rest, random) ? 0 : -1;
  if (!madeOf(rest.substr(dash + 1), random)) return -1;
  int64_t pid = processIdIn(rest.substr(0, dash));
  return pid > 0 ? pid : -1;
}

}  // namespace

// Accepts names without an id too, while FindDeadPartialFiles leaves those out, as nothing shows
// whether their process is dead.
bool IsPartialFileName(std::string_view name) { return partialFileProcess(name) >= 0; }

std::vector<DeadLeftover> FindDeadPartialFiles(const std::string& directory) {
  std::vector<DeadLeftover> found;
  auto names = ListRegularFiles(directory);
  // A directory that cannot be listed yields an empty result, not an error.
  if (!names.ok()) return found;
  for (const auto& name : *names) {
    const std::string entry = path::join(directory, name);
    int64_t pid = partialFileProcess(name);
    if (deadAndOurs(entry, pid)) found.push_back({entry, pid});
  }
  return found;
}

Result<std::string> CopyToTempDir(const std::string& p) {
  auto source = platform::DirectFile::OpenRead(p);
  if (!source.ok()) return Status::Error("failed to open source file: " + source.message());
  auto directory = platform::CreateTempDirectory(platform::TempDir(), tempCopyPrefix());
  if (!directory.ok()) return Status::Error("failed to create temporary directory: " + directory.message());
  std::string copyPath = path::join(*directory, path::base(p));
  auto copy = platform::DirectFile::OpenWrite(copyPath);
  if (!copy.ok()) return Status::Error("failed to create temporary file: " + copy.message());
  auto size = source->Size();
  if (!size.ok()) return Status::Error("failed to get information from source file, " + size.message());
  // Fixed here, so bytes that the source gains during the copy are left out.
  const uint64_t total = *size;
  uint64_t copied = 0;
  if (total > 0) {
    BlockReader reader(*source, total);
    for (;;) {
      BlockReader::Block block = reader.Next();
      if (!block.status.ok()) return Status::Error("failed to read data from file to copy: " + block.status.message());
      // A block of zeros (a hole of the server's preallocated chunk, mostly) is not written:
      // the new file reads as zeros there, and its length is set at the end.
      if (block.size > 0 && !allZero(block.data, block.size)) {
        // A partial final block goes out whole under direct access (the buffer holds zeros past
        // the data only if we clear them) and is cut back to the exact length below.
        if (block.size % platform::kDirectAlignment != 0) {
          size_t padded = (block.size + platform::kDirectAlignment - 1) / platform::kDirectAlignment *
                          platform::kDirectAlignment;
          // The slot stays with the caller until Next is called again, so writing into its buffer
          // does not race with the reading thread.
          memset(const_cast<char*>(block.data) + block.size, 0, padded - block.size);
        }
        Status written = copy->WriteFull(block.data, block.size, copied);
        if (!written.ok()) return written;
      }
      copied += block.size;
      // Tested before last, which is also set on the block that completes the copy; last with
      // bytes still lacking means that the source became shorter.
      if (copied == total) break;
      if (block.last) return Status::Error("unexpected end of file while copying data");
    }
  }
  // Needed even without a padded block: zeros skipped at the end leave the file shorter than
  // total.
  Status cut = copy->Truncate(total);
  if (cut.ok()) cut = copy->Close();
  if (!cut.ok()) return Status::Error("failed to truncate temporary file: " + cut.message());
  return copyPath;
}

Status CopyFile(const std::string& source, const std::string& target) {
  auto in = platform::File::OpenRead(source);
  if (!in.ok()) return in.status();
  auto out = platform::File::Create(target);
  if (!out.ok()) return out.status();
  auto size = in->Size();
  if (!size.ok()) return size.status();
  Status copied = platform::CopyContent(*in, *out, *size);
  if (!copied.ok()) return copied;
  // The content is synced first and the directory holding the new name last; Ok is returned only
  // after both.
  Status synced = out->Sync();
  if (!synced.ok()) return synced;
  Status closed = out->Close();
  if (!closed.ok()) return closed;
  return platform::SyncDirectory(path::dir(target));
}

Status CheckPlainFileName(std::string_view name) {
  // Where the platform's separator is "/", a backslash and a colon stay ordinary characters.
  bool separator = name.find('/') != std::string_view::npos ||
                   name.find(platform::PathSeparator()) != std::string_view::npos;
  // On Windows a colon names a drive ("C:x" lands in that drive's current directory).
  if (platform::PathSeparator() == '\\' && name.find(':') != std::string_view::npos) separator = true;
  if (name.empty() || name == "." || name == ".." || separator)
    return Status::Error(Format("refusing to write the stored file %s: its name is not a plain file name",
                                Quote(name).c_str()));
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------------
// Local directories

Status CreateDirectoryIfNotExists(const std::string& directory) { return platform::CreateDirectories(directory); }

Status DeleteDirectoryContents(const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec == std::errc::no_such_file_or_directory) return Status::Ok();
  if (ec) return Status::Error(Format("open %s: %s", directory.c_str(), errorText(ec).c_str()));
  // Names are gathered first, because it is unspecified whether a running directory iterator still
  // shows entries removed meanwhile.
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // A failed increment also makes the iterator equal to the end, so leaving the loop does not by
  // itself mean success.
  if (ec) return Status::Error(Format("readdirent %s: %s", directory.c_str(), errorText(ec).c_str()));
  for (const auto& name : names) {
    std::string entry = path::join(directory, name);
    // Links are removed, not followed. The first failure stops the work, with the earlier entries
    // already gone.
    fs::remove_all(entry, ec);
    if (ec) return Status::Error(Format("unlinkat %s: %s", entry.c_str(), errorText(ec).c_str()));
  }
  return Status::Ok();
}

Status DeleteDirectory(const std::string& directory) {
  std::error_code ec;
  fs::remove_all(directory, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Status::Error(Format("unlinkat %s: %s", directory.c_str(), errorText(ec).c_str()));
  return Status::Ok();
}

Result<uint64_t> FileSize(const std::string& p) {
  std::error_code ec;
  uint64_t size = fs::file_size(p, ec);
  if (ec) return Status::Error(Format("stat %s: %s", p.c_str(), errorText(ec).c_str()));
  return size;
}

// Sums allocated space, not file lengths, over what lies below the directory; a missing directory
// counts as 0.
Result<uint64_t> ReclaimableBytes(const std::string& directory) {
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, ec);
  if (ec == std::errc::no_such_file_or_directory) return uint64_t(0);
  if (ec) return Status::Error(Format("open %s: %s", directory.c_str(), errorText(ec).c_str()));
  uint64_t total = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto usage = platform::UsageOf(it->path().string());
    if (!usage.ok()) return usage.status();
    // Deleting one of several hard links frees no blocks, so such an entry adds nothing.
    if (usage->onlyLink) total += usage->allocated;
  }
  if (ec) return Status::Error(Format("readdirent %s: %s", directory.c_str(), errorText(ec).c_str()));
  return total;
}

Result<std::vector<std::string>> ListRegularFiles(const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  // Unlike in DeleteDirectoryContents, a missing directory is an error here.
  if (ec) return Status::Error(Format("open %s: %s", directory.c_str(), errorText(ec).c_str()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    // Links are left out even when they lead to a regular file, as is an entry whose type cannot
    // be read.
    if (sec || !fs::is_regular_file(st)) continue;
    names.push_back(it->path().filename().string());
  }
  if (ec) return Status::Error(Format("readdirent %s: %s", directory.c_str(), errorText(ec).c_str()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vantry
