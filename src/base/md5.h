// MD5 over OpenSSL: the checksums of the backup subsystem, the footer hashes of chunk files and
// PTables, the index map's hash line, the resume file's closing hash and S3's Content-MD5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantry {

using Md5Digest = std::array<uint8_t, 16>;

class Md5 {
 public:
  Md5();
  ~Md5();
  // A clone: the copy goes on from the bytes hashed so far, apart from the original, so that a
  // digest of a prefix can be taken while the hash of the whole goes on.
  Md5(const Md5& other);
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, size_t size);
  // The digest of every byte given; the hash is spent afterwards (Reset starts it again).
  Md5Digest Final();
  // Forgets every byte, as a new hash.
  void Reset();
  // False once the library failed at any step (MD5 refused by its configuration, no memory); the
  // digests are then meaningless.
  bool ok() const { return ok_; }

 private:
  void* context_;
  bool ok_ = true;
};

Md5Digest Md5Of(std::string_view bytes);

}  // namespace vantry
