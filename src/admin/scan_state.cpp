#include "admin/scan_state.h"

#include <cstring>

#include "dbformat/hash.h"

namespace vantry {

namespace {

constexpr char kMagic[8] = {'V', 'S', 'C', 'A', 'N', 'S', 'T', '\0'};
constexpr size_t kChecksumSize = 16;
constexpr uint8_t kCannotTruncate = 1;
constexpr uint8_t kHasBrokenLinks = 2;

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}
void putBytes(std::string& out, std::string_view bytes) {
  putU64(out, bytes.size());
  out.append(bytes);
}

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  size_t Left() const { return bytes_.size() - pos_; }
  bool U8(uint8_t& v) {
    if (Left() < 1) return false;
    v = uint8_t(bytes_[pos_++]);
    return true;
  }
  bool U64(uint64_t& v) {
    if (Left() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(bytes_[pos_ + size_t(i)])) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool I64(int64_t& v) {
    uint64_t u;
    if (!U64(u)) return false;
    v = int64_t(u);
    return true;
  }
  // A length-prefixed run of bytes; the length is checked against what is left before use.
  bool Bytes(std::string_view& v) {
    uint64_t n;
    if (!U64(n) || n > Left()) return false;
    v = bytes_.substr(pos_, size_t(n));
    pos_ += size_t(n);
    return true;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

Status malformed(const char* what) { return Status::Error(std::string("malformed scan state: ") + what); }

}  // namespace

Status EncodeScanState(const scanState& state, const std::function<Status(std::string_view)>& sink) {
  constexpr size_t kPiece = 1 << 20;
  dbformat::Md5 md5;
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
    if (s.hasBrokenLinks) {
      putU64(out, uint64_t(s.safeTruncatePos));
      putU64(out, uint64_t(s.savedSpace));
    }
    if (out.size() >= kPiece) {
      if (Status st = hand(); !st.ok()) return st;
    }
  }
  if (Status st = hand(); !st.ok()) return st;
  dbformat::Md5Digest sum = md5.Final();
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

Result<scanState> DecodeScanState(std::string_view bytes) {
  if (bytes.size() < sizeof kMagic + 8 + kChecksumSize) return malformed("too short");
  std::string_view body = bytes.substr(0, bytes.size() - kChecksumSize);
  dbformat::Md5Digest sum = dbformat::Md5Of(body);
  if (std::memcmp(sum.data(), bytes.data() + body.size(), kChecksumSize) != 0) return malformed("checksum mismatch");
  if (body.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return malformed("not a scan state");

  Decoder d(body.substr(sizeof kMagic));
  uint64_t version;
  if (!d.U64(version) || version != kScanStateVersion) return malformed("unknown version");
  scanState state;
  std::string_view path, firstName, firstHeader, chunkName;
  uint64_t count;
  if (!d.Bytes(path) || !d.Bytes(firstName) || !d.Bytes(firstHeader) || !d.Bytes(chunkName) || !d.U64(count))
    return malformed("cut short");
  state.Origin = {std::string(path), std::string(firstName), std::string(firstHeader)};
  state.ChunkName.assign(chunkName);
  // Each stream takes at least 17 bytes, which bounds the count by what the file holds.
  if (count > d.Left() / 17) return malformed("stream count beyond the file");
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    int64_t smallest;
    uint8_t flags;
    if (!d.Bytes(name) || !d.I64(smallest) || !d.U8(flags)) return malformed("cut short");
    if (flags & ~(kCannotTruncate | kHasBrokenLinks)) return malformed("unknown flags");
    bool inserted = false;
    StreamScan& s = state.Streams.Upsert(name, &inserted).value;
    if (!inserted) return malformed("repeated stream");
    s.smallestEventNumber = smallest;
    s.cannotTruncate = flags & kCannotTruncate;
    s.hasBrokenLinks = flags & kHasBrokenLinks;
    if (s.hasBrokenLinks && (!d.I64(s.safeTruncatePos) || !d.I64(s.savedSpace))) return malformed("cut short");
  }
  if (d.Left() != 0) return malformed("trailing bytes");
  return state;
}

}  // namespace vantry
