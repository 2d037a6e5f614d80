/*
 * Turns a scan state into a byte string with a checksum at its end, and back. Encoding appends the
 * fields to a buffer and hands it to a sink in pieces, hashing each piece on the way, then sends
 * the MD5 sum last. Decoding pulls the same fields in the same order through a buffered reader
 * that hashes what it reads, and compares the sums only once all streams are in, so the two
 * directions must be changed together. The overloads on whole strings wrap the streaming ones.
 */
#include "admin/scan/scan_state.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"
#include "dbformat/hash.h"

namespace vantry {

// The encoding does not depend on this size, since its fields are written one by one.
static_assert(sizeof(NameTable<StreamScan>::Entry) == 76, "a stream of the scan and its name fill 76 bytes");

namespace {

constexpr char kMagic[8] = {'V', 'S', 'C', 'A', 'N', 'S', 'T', '\0'};
constexpr size_t kChecksumSize = 16;
constexpr uint8_t kCannotTruncate = 1;
// Also decides the layout: a stream with this bit has two more numbers after its flags.
constexpr uint8_t kHasBrokenLinks = 2;

// Lowest byte first whatever the machine's own order: 258 becomes 2, 1 and six zeros.
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}
void putBytes(std::string& out, std::string_view bytes) {
  putU64(out, bytes.size());
  out.append(bytes);
}

// Reads the encoding front to back through a buffer, hashing every byte it takes, so that a
// state of millions of streams is decoded without a copy of the whole file.
class Decoder {
 public:
  // read(offset, dst, n) copies n bytes of the encoding from offset; size is the length of the
  // part before the checksum.
  Decoder(const std::function<bool(uint64_t, char*, size_t)>& read, uint64_t size) : read_(read), size_(size) {}
  // Counts from the bytes taken, not from those read ahead into the buffer.
  uint64_t Left() const { return size_ - pos_; }
  bool U8(uint8_t& v) {
    char c;
    if (!take(&c, 1)) return false;
    v = uint8_t(c);
    return true;
  }
  bool U64(uint64_t& value) {
    unsigned char bytes[8];
    if (!take(reinterpret_cast<char*>(bytes), 8)) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return true;
  }
  bool I64(int64_t& v) {
    uint64_t u;
    if (!U64(u)) return false;
    v = int64_t(u);
    return true;
  }
  // A length-prefixed run of bytes; the length is checked against what is left before use.
  bool Bytes(std::string& v) {
    uint64_t n;
    if (!U64(n) || n > Left()) return false;
    v.resize(size_t(n));
    return take(v.data(), size_t(n));
  }
  // Covers the bytes read into the buffer, which may run ahead of those taken; it is the sum of
  // the whole encoding only once Left() is 0.
  Md5Digest Digest() { return md5_.Final(); }

 private:
  // Refuses a request beyond the end before copying anything, so a refill in the loop has at least
  // one byte to fetch. A request may straddle refills: 8 bytes with 3 left in the buffer are
  // copied as 3, then 5.
  bool take(char* dst, size_t count) {
    if (count > Left()) return false;
    while (count > 0) {
      if (begin_ == end_) {
        // The last fill is shorter: 2,500,000 bytes are read as 1,048,576 twice, then 402,848.
        size_t want = size_t(std::min<uint64_t>(kBuffer, size_ - filled_));
        if (buffer_.empty()) buffer_.resize(size_t(std::min<uint64_t>(kBuffer, size_)));
        if (!read_(filled_, buffer_.data(), want)) return false;
        md5_.Update(buffer_.data(), want);
        filled_ += want;
        begin_ = 0;
        end_ = want;
      }
      size_t position = std::min(count, end_ - begin_);
      std::memcpy(dst, buffer_.data() + begin_, position);
      begin_ += position;
      dst += position;
      count -= position;
      pos_ += position;
    }
    return true;
  }

  static constexpr size_t kBuffer = 1 << 20;
  // Held by reference, so the function must outlive the decoder.
  const std::function<bool(uint64_t, char*, size_t)>& read_;
  uint64_t size_;
  uint64_t pos_ = 0;     // bytes taken
  uint64_t filled_ = 0;  // bytes read into the buffer so far
  std::string buffer_;
  size_t begin_ = 0, end_ = 0;
  Md5 md5_;
};

Status malformed(const char* what) { return Status::Error(std::string("malformed scan state: ") + what); }

}  // namespace

Status EncodeScanState(const scanState& state, const std::function<Status(std::string_view)>& sink) {
  constexpr size_t kPiece = 1 << 20;
  Md5 md5;
  std::string out;
  auto hand = [&]() -> Status {
    md5.Update(out.data(), out.size());
    Status s = sink(out);
    out.clear();
    return s;
  };
  out.append(kMagic, sizeof kMagic);
  putU64(out, kScanStateVersion);
  putBytes(out, state.Origin.DatabasePath);
  putBytes(out, state.Origin.FirstChunkName);
  putBytes(out, state.Origin.FirstChunkHeader);
  putBytes(out, state.ChunkName);
  putU64(out, state.Streams.Size());
  for (size_t i = 0; i < state.Streams.Size(); ++i) {
    const auto& e = state.Streams.At(i);
    const StreamScan& s = e.value;
    putBytes(out, e.Name());
    putU64(out, uint64_t(s.smallestEventNumber));
    uint8_t flags = uint8_t((s.cannotTruncate ? kCannotTruncate : 0) | (s.hasBrokenLinks ? kHasBrokenLinks : 0));
    out.push_back(char(flags));
    // Without broken links the two numbers are not stored, and decoding leaves them at their
    // defaults.
    if (s.hasBrokenLinks) {
      putU64(out, uint64_t(s.safeTruncatePos));
      putU64(out, uint64_t(s.savedSpace));
    }
    // Tested after a whole stream, so a piece can exceed kPiece by what the last stream added.
    if (out.size() >= kPiece) {
      if (Status st = hand(); !st.ok()) return st;
    }
  }
  // Hands on the remainder, which must be hashed before the sum is taken; with no streams this is
  // the whole header.
  if (Status st = hand(); !st.ok()) return st;
  Md5Digest sum = md5.Final();
  // Goes straight to the sink, as the sum does not cover itself.
  return sink(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

std::string EncodeScanState(const scanState& state) {
  std::string out;
  (void)EncodeScanState(state, [&](std::string_view piece) {
    out.append(piece);
    return Status::Ok();
  });
  return out;
}

Result<scanState> DecodeScanState(const std::function<bool(uint64_t offset, char* dst, size_t n)>& read,
                                  uint64_t size) {
  // Magic, version and checksum make 32 bytes; this also keeps the subtraction below from
  // wrapping.
  if (size < sizeof kMagic + 8 + kChecksumSize) return malformed("too short");
  Decoder decoder(read, size - kChecksumSize);
  char magic[sizeof kMagic];
  for (char& c : magic) {
    uint8_t b;
    if (!decoder.U8(b)) return malformed("cut short");
    c = char(b);
  }
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) return malformed("not a scan state");
  uint64_t version;
  if (!decoder.U64(version) || version != kScanStateVersion) return malformed("unknown version");
  scanState state;
  uint64_t count;
  if (!decoder.Bytes(state.Origin.DatabasePath) || !decoder.Bytes(state.Origin.FirstChunkName) ||
      !decoder.Bytes(state.Origin.FirstChunkHeader) || !decoder.Bytes(state.ChunkName) || !decoder.U64(count))
    return malformed("cut short");
  // Each stream takes at least 17 bytes, which bounds the count by what the file holds.
  if (count > decoder.Left() / 17) return malformed("stream count beyond the file");
  std::string name;
  for (uint64_t i = 0; i < count; ++i) {
    int64_t smallest;
    uint8_t flags;
    if (!decoder.Bytes(name) || !decoder.I64(smallest) || !decoder.U8(flags)) return malformed("cut short");
    if (flags & ~(kCannotTruncate | kHasBrokenLinks)) return malformed("unknown flags");
    bool inserted = false;
    StreamScan& s = state.Streams.Upsert(name, &inserted).value;
    // A second entry of the same name would otherwise overwrite the first one's values.
    if (!inserted) return malformed("repeated stream");
    s.smallestEventNumber = smallest;
    s.cannotTruncate = flags & kCannotTruncate;
    s.hasBrokenLinks = flags & kHasBrokenLinks;
    if (s.hasBrokenLinks) {
      int64_t safeTruncatePos, savedSpace;  // the fields are packed: no reference to them
      if (!decoder.I64(safeTruncatePos) || !decoder.I64(savedSpace)) return malformed("cut short");
      s.safeTruncatePos = safeTruncatePos;
      s.savedSpace = savedSpace;
    }
  }
  if (decoder.Left() != 0) return malformed("trailing bytes");
  // Every byte before the checksum has been hashed by now; a state that does not match it is
  // dropped whole.
  char stored[kChecksumSize];
  // Read past the decoder, which ends before the checksum, so these bytes stay out of the hash.
  if (!read(size - kChecksumSize, stored, kChecksumSize)) return malformed("cut short");
  Md5Digest sum = decoder.Digest();
  if (std::memcmp(sum.data(), stored, kChecksumSize) != 0) return malformed("checksum mismatch");
  return state;
}

Result<scanState> DecodeScanState(std::string_view bytes) {
  return DecodeScanState(
      [&](uint64_t offset, char* dst, size_t n) {
        // Compared by subtraction, since offset + n could wrap.
        if (offset > bytes.size() || n > bytes.size() - offset) return false;
        if (n) std::memcpy(dst, bytes.data() + offset, n);
        return true;
      },
      bytes.size());
}

}  // namespace vantry
