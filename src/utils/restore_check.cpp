/*
 * Digests a file's bytes as they stream past, then judges them against what the store, the file's
 * own footer and the caller expect. RestoreDigest takes the bytes through Update in file order and
 * holds back the newest 16, so that one pass yields both the hash of the whole and the hash of all
 * before the tail. Finish turns that state into Sums, on which VerifyRestoredFile and
 * CheckFooterHash base their decision. It uses up the running hash, so a digest serves one of
 * these checks once, unless Reset and a new pass come between.
 */
#include "utils/restore_check.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "utils/paths.h"

namespace vantry {

namespace {

constexpr size_t kTail = 16;

bool allZero(const std::array<uint8_t, 16>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string footerMismatch(const std::string& footerHash, const std::string& computed) {
  return Format("does not match the hash in its footer (%s): its bytes give %s", footerHash.c_str(), computed.c_str());
}

std::string shown(const std::string& checksum) { return checksum.empty() ? "an empty checksum" : checksum; }

}  // namespace

RestoreDigest::RestoreDigest(bool hash) : hash_(hash) {}

void RestoreDigest::Reset() {
  md5_.Reset();
  head_ = {};
  tail_ = {};
  tailLength_ = 0;
  size_ = 0;
}

void RestoreDigest::Update(const char* data, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // Takes only the part of this call that falls within the first 16 bytes, so it must run before
  // size_ moves on.
  if (size_ < head_.size()) std::memcpy(head_.data() + size_, bytes, std::min<size_t>(count, head_.size() - size_));
  size_ += count;
  // The stream is the held-back tail followed by the new bytes; all but its last 16 bytes go to
  // the hash, and those 16 become the new tail.
  const size_t total = tailLength_ + count;
  // Nothing is hashed while all bytes so far could still be the tail; with exactly 16 the tail is
  // full and the hash has seen nothing.
  if (total <= kTail) {
    std::memcpy(tail_.data() + tailLength_, bytes, count);
    tailLength_ = total;
    return;
  }
  // With 5 bytes held and 14 new ones, total is 19 and feed 3: the 3 oldest held bytes are hashed,
  // and the last 2 held plus all 14 new ones form the next tail. With 100 new ones feed is 89: the
  // 5 held and the first 84 new.
  const size_t feed = total - kTail;
  const size_t fromTail = std::min(feed, tailLength_);
  if (hash_ && fromTail > 0) md5_.Update(tail_.data(), fromTail);
  if (hash_ && feed > fromTail) md5_.Update(bytes, feed - fromTail);
  // Built apart from tail_, since the bytes that stay are still read from there.
  std::array<uint8_t, 16> next{};
  if (count >= kTail) {
    std::memcpy(next.data(), bytes + count - kTail, kTail);
  } else {
    const size_t keep = kTail - count;  // bytes of the old tail that stay, all after fromTail
    std::memcpy(next.data(), tail_.data() + tailLength_ - keep, keep);
    std::memcpy(next.data() + keep, bytes, count);
  }
  tail_ = next;
  tailLength_ = kTail;
}

RestoreDigest::Sums RestoreDigest::Finish() {
  Sums sums;
  sums.size = size_;
  sums.head = head_;
  // Right-aligned: 5 held bytes land at positions 11 to 15, behind 11 zeros.
  std::memcpy(sums.tail.data() + kTail - tailLength_, tail_.data(), tailLength_);
  if (!hash_) return sums;
  // A copy of the running hash is finished here, because md5_ itself still has to take in the tail
  // for content. Below 16 bytes beforeTail stays empty.
  if (tailLength_ == kTail) sums.beforeTail = HexEncode(Md5(md5_).Final());
  if (tailLength_ > 0) md5_.Update(tail_.data(), tailLength_);
  sums.content = HexEncode(md5_.Final());
  return sums;
}

namespace {

// What the format of the file requires of its bytes.
Status checkFormat(const std::string& identifier, const RestoreDigest::Sums& sums, const ExpectedFile& expected) {
  const auto size = static_cast<unsigned long long>(sums.size);
  switch (expected.format) {
    case ExpectedFile::Format::Checkpoint:
      if (sums.size < 8)
        return Status::Error(Format("%s holds %llu bytes, fewer than the 8 of a checkpoint", identifier.c_str(), size));
      return Status::Ok();
    case ExpectedFile::Format::Chunk: {
      if (sums.size < uint64_t(dbformat::kChunkHeaderSize + dbformat::kChunkFooterSize))
        return Status::Error(
            Format("%s holds %llu bytes, too few for a chunk's header and footer", identifier.c_str(), size));
      const long long named = dbformat::ChunkNumberFromName(path::base(identifier));
      const uint32_t start = dbformat::LoadU32(sums.head.data() + 6), end = dbformat::LoadU32(sums.head.data() + 10);
      // Compared in 64 bits, so a negative number from the name cannot equal any 32-bit header
      // value.
      if (start != uint64_t(named))
        return Status::Error(Format("%s begins at chunk %u by its header, not at chunk %lld as its name says",
                                    identifier.c_str(), start, named));
      // A negative chunkEnd means that the caller has no end to check.
      if (expected.chunkEnd >= 0 && end != uint64_t(expected.chunkEnd))
        return Status::Error(Format("%s ends at chunk %u by its header, not at chunk %lld", identifier.c_str(), end,
                                    (long long)expected.chunkEnd));
      // Only the last chunk of a database is still being written.
      if (expected.completed && allZero(sums.tail))
        return Status::Error(Format("%s carries no hash in its footer, though chunks follow it", identifier.c_str()));
      return Status::Ok();
    }
    case ExpectedFile::Format::PTable: {
      if (sums.size < kTail)
        return Status::Error(Format("%s holds %llu bytes, too few to end in a hash", identifier.c_str(), size));
      const std::string hash = HexEncode(sums.tail);
      // Needs a digest that hashes: without one beforeTail is empty and differs from any tail.
      if (sums.beforeTail != hash)
        return Status::Error(Format("%s does not match the hash it ends with (%s): its bytes give %s",
                                    identifier.c_str(), hash.c_str(), sums.beforeTail.c_str()));
      return Status::Ok();
    }
    case ExpectedFile::Format::IndexMap:
      // An empty contentMd5 leaves the content unchecked.
      if (!expected.contentMd5.empty() && sums.content != expected.contentMd5)
        return Status::Error(Format("%s is not the index map that was checked before the restore: its bytes give "
                                    "%s, not %s",
                                    identifier.c_str(), sums.content.c_str(), expected.contentMd5.c_str()));
      return Status::Ok();
    case ExpectedFile::Format::Unknown:
    case ExpectedFile::Format::Other: return Status::Ok();
  }
  return Status::Ok();
}

}  // namespace

// Goes from listed size to stored checksum, footer and format, and reports the first disagreement.
// The digest must already have been given the whole file.
Status VerifyRestoredFile(const std::string& identifier, RestoreDigest& digest, const StoredChecksum& stored,
                          const ExpectedFile& expected) {
  const std::string name = path::base(identifier);
  const RestoreDigest::Sums sums = digest.Finish();
  // An all-zero tail counts as no hash, so footerHash stays empty for it.
  const bool complete = sums.size >= kTail && !allZero(sums.tail);
  const std::string footerHash = complete ? HexEncode(sums.tail) : "";

  if (expected.size && sums.size != *expected.size)
    return Status::Error(Format("%s holds %llu bytes where the store listed %llu", identifier.c_str(),
                                (unsigned long long)sums.size, (unsigned long long)*expected.size));

  if (stored.kept) {
    // No value differs from an empty one: an empty text is a checksum that was recorded, and it
    // matches a chunk whose tail is all zeros.
    if (!stored.value)
      return Status::Error(Format("%s has no checksum in the store: its upload did not finish", identifier.c_str()));
    if (IsChunk(name) && sums.size < kTail)
      return Status::Error(Format("%s does not match the checksum the store keeps for it (%s): it has only %llu "
                                  "bytes, too few to end in a hash",
                                  identifier.c_str(), shown(*stored.value).c_str(), (unsigned long long)sums.size));
    // What a backup records: the footer hash of anything named like a chunk, else the content's MD5.
    const std::string expected = IsChunk(name) ? footerHash : sums.content;
    // Here expected is the local text, which hides the parameter of that name until the block
    // ends.
    if (*stored.value != expected)
      return Status::Error(Format("%s does not match the checksum the store keeps for it (%s): the bytes received "
                                  "give %s",
                                  identifier.c_str(), shown(*stored.value).c_str(), shown(expected).c_str()));
  }
  // Bytes kept without their hash were compared with what was read instead.
  if (dbformat::IsChunkFileName(name) && complete && !sums.beforeTail.empty() && sums.beforeTail != footerHash)
    return Status::Error(identifier + " " + footerMismatch(footerHash, sums.beforeTail));
  return checkFormat(identifier, sums, expected);
}

// Files too short for a hash or with an all-zero tail pass, as there is nothing to compare. The
// digest must have been made with hashing on, since an empty beforeTail counts as a mismatch.
Status CheckFooterHash(RestoreDigest& digest) {
  const RestoreDigest::Sums sums = digest.Finish();
  if (sums.size < kTail || allZero(sums.tail)) return Status::Ok();
  const std::string footerHash = HexEncode(sums.tail);
  if (sums.beforeTail == footerHash) return Status::Ok();
  return Status::Error(footerMismatch(footerHash, sums.beforeTail), StatusKind::Damaged);
}

}  // namespace vantry
