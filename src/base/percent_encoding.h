// Percent-encoding ("%2F"), with upper-case digits: URL path segments and query values, S3's
// canonical requests and object paths, Azure's blob paths, and URLs sent as typed.
#pragma once

#include <string>
#include <string_view>

namespace vantry {

struct PercentEncoding {
  // Kept as they are besides the unreserved characters (letters, digits, "-", "_", ".", "~").
  std::string_view alsoKeep = "";
  // Keeps every printable ASCII character and encodes only what cannot stand in a URL at all:
  // space, control characters and bytes above 0x7E.
  bool onlyUnsafe = false;
};

std::string PercentEncode(std::string_view text, const PercentEncoding& encoding = {});

}  // namespace vantry
