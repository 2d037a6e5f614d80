#include "support/db_writer.h"

#include <random>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantry::test {

namespace {
EVP_MD_CTX* newMd5() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  return ctx;
}

std::string finishMd5(EVP_MD_CTX* ctx) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, d, &n);
  return std::string(reinterpret_cast<char*>(d), 16);
}

std::string header(uint32_t start, uint32_t end) {
  std::string h(128, '\0');
  h.replace(6, 4, LittleEndian32(start));
  h.replace(10, 4, LittleEndian32(end));
  return h;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}
}  // namespace

std::string LittleEndian32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return s;
}

std::string LittleEndian64(uint64_t v) { return LittleEndian32(uint32_t(v)) + LittleEndian32(uint32_t(v >> 32)); }

std::string Encode7BitInt(uint64_t value) {
  std::string out;
  do {
    uint8_t begin = value & 0x7F;
    value >>= 7;
    if (value) begin |= 0x80;
    out.push_back(char(begin));
  } while (value);
  return out;
}

std::string Md5Bytes(const std::string& bytes) {
  EVP_MD_CTX* ctx = newMd5();
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  std::string dir = finishMd5(ctx);
  EVP_MD_CTX_free(ctx);
  return dir;
}

std::string Md5Hex(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : Md5Bytes(bytes)) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng() | 1);
  return s;
}

std::string RandomCompletedChunk(size_t n, uint64_t seed) {
  std::string body = RandomBytes(n - 16, seed);
  return body + Md5Bytes(body);
}

std::string RandomChunk(uint32_t number, size_t count, uint64_t seed, bool completed) {
  ChunkWriter writer(number);
  Prepare event;
  event.data = RandomBytes(count - 512, seed);
  writer.AppendPrepare(event);
  return writer.Finish(completed, int64_t(count) - 256);
}

std::string PrepareBody(const Prepare& prepare) {
  std::string body;
  body.push_back('\0');  // record type
  body.push_back(char(prepare.version));
  body.append(22, '\x11');  // flags, positions: not read by the tools
  if (prepare.version == 0)
    body += LittleEndian32(uint32_t(int32_t(prepare.previousEventNumber)));
  else if (prepare.version == 1)
    body += LittleEndian64(uint64_t(prepare.previousEventNumber));
  body += Encode7BitInt(prepare.stream.size()) + prepare.stream;
  body.append(40, '\x22');  // event id, correlation id, timestamp
  body += Encode7BitInt(prepare.eventType.size()) + prepare.eventType;
  body += LittleEndian32(uint32_t(prepare.data.size())) + prepare.data;
  body += LittleEndian32(uint32_t(prepare.metadata.size())) + prepare.metadata;
  body += prepare.trailer;
  return body;
}

std::string FrameRecord(const std::string& body) {
  std::string len = LittleEndian32(uint32_t(body.size()));
  return len + body + len;
}

std::string PrepareRecord(const Prepare& p) { return FrameRecord(PrepareBody(p)); }

std::string OtherRecord(uint8_t type, size_t bodyLength) {
  std::string body(std::max<size_t>(bodyLength, 1), '\x33');
  body[0] = char(type);
  return FrameRecord(body);
}

Prepare LinkTo(const std::string& stream, int64_t previousEventNumber, int64_t target, const std::string& targetStream) {
  Prepare prepare;
  prepare.stream = stream;
  prepare.previousEventNumber = previousEventNumber;
  prepare.eventType = "$>";
  prepare.data = std::to_string(target) + "@" + targetStream;
  return prepare;
}

ChunkWriter::ChunkWriter(uint32_t startNumber, uint32_t endNumber, const std::string& path)
    : start_(startNumber), md5_(newMd5()) {
  if (!path.empty()) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw std::runtime_error("cannot create " + path);
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  emit(header(startNumber, endNumber));
}

ChunkWriter::~ChunkWriter() {
  if (file_) std::fclose(file_);
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(md5_));
}

void ChunkWriter::emit(const std::string& bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(md5_), bytes.data(), bytes.size());
  if (file_) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) throw std::runtime_error("write failed");
  } else {
    bytes_ += bytes;
  }
}

void ChunkWriter::emitZeros(int64_t count, bool hashed) {
  if (count <= 0) return;
  if (file_ && !hashed) {
    // Left as a hole: an uncompleted chunk's unused area costs no disk space.
    std::fflush(file_);
    if (fseeko(file_, off_t(count), SEEK_CUR) != 0) throw std::runtime_error("seek failed");
    return;
  }
  const std::string block(1 << 20, '\0');
  while (count > 0) {
    size_t take = size_t(std::min<int64_t>(count, int64_t(block.size())));
    emit(take == block.size() ? block : std::string(take, '\0'));
    count -= int64_t(take);
  }
}

int64_t ChunkWriter::Append(const std::string& record) {
  int64_t offset = 128 + dataSize_;
  emit(record);
  dataSize_ += int64_t(record.size());
  return offset;
}

std::string ChunkWriter::Finish(bool completed, int64_t dataAreaSize) {
  emitZeros(dataAreaSize - dataSize_, completed);
  std::string footer(112, '\0');
  if (completed) {
    footer[0] = 1;
    footer.replace(1, 4, LittleEndian32(uint32_t(dataSize_)));
  }
  emit(footer);
  emit(completed ? finishMd5(static_cast<EVP_MD_CTX*>(md5_)) : std::string(16, '\0'));
  if (file_) {
    if (std::fclose(file_) != 0) throw std::runtime_error("close failed");
    file_ = nullptr;
    return "";
  }
  return std::move(bytes_);
}

std::string CompletedChunk(uint32_t start, uint32_t end, const std::vector<std::string>& records) {
  ChunkWriter w(start, end);
  for (const auto& r : records) w.Append(r);
  return w.Finish(true);
}

std::string UncompletedChunk(uint32_t start, uint32_t end, const std::vector<std::string>& records) {
  ChunkWriter w(start, end);
  for (const auto& r : records) w.Append(r);
  return w.Finish(false);
}

std::string IndexMapText(const std::vector<std::string>& lines, const std::string& eol) {
  std::string rest = eol;
  for (const auto& l : lines) rest += l + eol;
  // The hash line is 32 digits and its line end; the hash covers everything from offset 32.
  return Md5Hex(rest) + rest;
}

std::string IndexMapText(int version, int64_t prepare, int64_t commit, const std::vector<PTableEntry>& ptables,
                         const std::string& eol) {
  std::vector<std::string> lines{std::to_string(version), std::to_string(prepare) + "/" + std::to_string(commit)};
  if (version >= 2) lines.push_back("2147483647");
  for (const auto& p : ptables)
    lines.push_back(std::to_string(p.level) + "," + std::to_string(p.position) + "," + p.name);
  return IndexMapText(lines, eol);
}

std::string PTableBytes(const std::string& content) { return content + Md5Bytes(content); }

DbWriter::DbWriter(std::string dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(IndexDir());
}

std::string DbWriter::ChunkName(uint32_t number, uint32_t version) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "chunk-%06u.%06u", number, version);
  return buf;
}

void DbWriter::WriteFile(const std::string& name, const std::string& bytes) const { writeAll(Path(name), bytes); }

void DbWriter::WriteChunk(uint32_t number, const std::string& bytes, uint32_t version) const {
  WriteFile(ChunkName(number, version), bytes);
}

void DbWriter::WriteCheckpoint(const std::string& name, int64_t value) const {
  WriteFile(name, LittleEndian64(uint64_t(value)));
}

void DbWriter::WriteCheckpoints(int64_t writer, int64_t chaser, int64_t truncate) const {
  WriteCheckpoint("writer.chk", writer);
  WriteCheckpoint("chaser.chk", chaser);
  WriteCheckpoint("truncate.chk", truncate);
}

void DbWriter::WriteIndexMap(const std::string& text) const { writeAll(IndexDir() + "/indexmap", text); }

void DbWriter::WritePTable(const std::string& name, const std::string& content) const {
  writeAll(IndexDir() + "/" + name, PTableBytes(content));
}

void FlipByte(std::string& bytes, int64_t offset) { bytes.at(size_t(offset)) ^= char(0xFF); }

void PutU32(std::string& bytes, int64_t offset, uint32_t value) {
  bytes.replace(size_t(offset), 4, LittleEndian32(value));
}

void BreakPrefix(std::string& chunk, int64_t recordOffset, uint32_t value) { PutU32(chunk, recordOffset, value); }

void BreakSuffix(std::string& chunk, int64_t recordOffset, uint32_t value) {
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | uint8_t(chunk.at(size_t(recordOffset + i)));
  PutU32(chunk, recordOffset + 4 + int64_t(length), value);
}

void BreakSevenBitLength(std::string& chunk, int64_t recordOffset) {
  uint8_t version = uint8_t(chunk.at(size_t(recordOffset) + 5));
  int64_t field = recordOffset + 4 + (version == 0 ? 28 : version == 1 ? 32 : 24);
  chunk.replace(size_t(field), 5, std::string(5, '\xFF'));
}

void SetHugeLength(std::string& chunk, int64_t recordOffset) { PutU32(chunk, recordOffset, 0x10000001u); }

void EditFile(const std::string& path, const std::function<void(std::string&)>& edit) {
  std::string bytes = readAll(path);
  edit(bytes);
  writeAll(path, bytes);
}

void CutFile(const std::string& path, int64_t size) {
  std::filesystem::resize_file(path, std::uintmax_t(size));
}

void FlipFileByte(const std::string& path, int64_t offset) {
  EditFile(path, [&](std::string& b) { FlipByte(b, offset); });
}

}  // namespace vantry::test
