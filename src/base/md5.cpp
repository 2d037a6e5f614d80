#include "base/md5.h"

#include <openssl/evp.h>

namespace vantry {

namespace {
EVP_MD_CTX* contextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }
}  // namespace

Md5::Md5() : context_(EVP_MD_CTX_new()) { Reset(); }

Md5::Md5(const Md5& other) : context_(EVP_MD_CTX_new()), ok_(other.ok_) {
  if (!context_ || EVP_MD_CTX_copy_ex(contextOf(context_), contextOf(other.context_)) != 1) ok_ = false;
}

Md5::~Md5() { EVP_MD_CTX_free(contextOf(context_)); }

void Md5::Reset() {
  ok_ = context_ && EVP_DigestInit_ex(contextOf(context_), EVP_md5(), nullptr) == 1;
}

void Md5::Update(const void* data, size_t size) {
  if (size > 0 && ok_ && EVP_DigestUpdate(contextOf(context_), data, size) != 1) ok_ = false;
}

Md5Digest Md5::Final() {
  Md5Digest digest{};
  unsigned int length = 0;
  if (ok_ && EVP_DigestFinal_ex(contextOf(context_), digest.data(), &length) != 1) ok_ = false;
  return digest;
}

Md5Digest Md5Of(std::string_view bytes) {
  Md5 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Final();
}

}  // namespace vantry
