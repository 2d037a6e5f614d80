#include "dbformat/hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace vantry::dbformat {

Md5::Md5() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  ctx_ = ctx;
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::Update(const void* data, size_t n) {
  if (n) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n);
}

Md5Digest Md5::Final() {
  Md5Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

Md5Digest Md5Of(std::string_view bytes) {
  Md5 h;
  h.Update(bytes.data(), bytes.size());
  return h.Final();
}

std::string HexDigest(const Md5Digest& digest) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

Result<Md5Digest> HashFileRange(platform::FileReader& file, int64_t offset, int64_t length,
                                const std::atomic<bool>* cancel) {
  Md5 h;
  if (length <= 0) return h.Final();
  size_t block = size_t(std::min<int64_t>(length, int64_t(kHashBlockSize)));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[block]);
  int64_t at = offset;
  int64_t left = length;
  while (left > 0) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return Status::Error("cancelled");
    size_t want = size_t(std::min<int64_t>(left, int64_t(block)));
    auto got = file.ReadAt(at, buf.get(), want);
    if (!got.ok()) return got.status();
    if (*got == 0) return Status::Error("read " + file.Path() + ": unexpected end of file");
    h.Update(buf.get(), *got);
    at += int64_t(*got);
    left -= int64_t(*got);
  }
  return h.Final();
}

Result<TrailingHash> CheckTrailingHash(platform::FileReader& file, const std::atomic<bool>* cancel) {
  int64_t hashed = std::max<int64_t>(file.Size() - 16, 0);
  auto computed = HashFileRange(file, 0, hashed, cancel);
  if (!computed.ok()) return computed.status();
  TrailingHash t;
  t.computed = *computed;
  auto got = file.ReadAt(hashed, t.stored.data(), t.stored.size());
  if (!got.ok()) return got.status();
  return t;
}

}  // namespace vantry::dbformat
