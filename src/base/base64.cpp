#include "base/base64.h"

#include <openssl/evp.h>

#include "base/strings.h"

namespace vantry {

std::string Base64Encode(std::string_view data) {
  if (data.empty()) return "";
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int count = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                              reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  out.resize(size_t(count));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return Status::Error("illegal base64 data: length is not a multiple of 4");
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!ok && !pad) return Status::Error(Format("illegal base64 data at input byte %zu", i));
  }
  std::string out(text.size() / 4 * 3, '\0');
  int count = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                              reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (count < 0) return Status::Error("illegal base64 data");
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(size_t(count) - pad);
  return out;
}

}  // namespace vantry
