#include "base/uuid.h"

#include <openssl/rand.h>

#include "base/strings.h"

namespace vantry {

Result<std::string> NewUuidV4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return Status::Error("the random source failed");
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return Format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4],
                b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace vantry
