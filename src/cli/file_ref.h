// Option values that begin with "@" name a file whose bytes are the value.
#pragma once

#include <cstddef>
#include <string>

namespace vantry {

// The largest file a value is read from: a projection query or subscription settings are a few
// kilobytes, and a value is held in memory whole and sent in one request.
inline constexpr size_t kMaxFileReferenceBytes = size_t(64) << 20;  // 64 MiB

struct FileReference {
  enum class Outcome { Value, NotFound, ReadError };
  Outcome outcome = Outcome::Value;
  std::string value;  // the resolved value
  std::string path;   // the file named after "@"
  std::string error;  // the read error's text (also when the file is above the limit)
};

// A value without a leading "@" is returned unchanged.
FileReference ResolveFileReference(const std::string& value);

// The same for a secret (a key or a token), whose file is usually written with a line break at
// its end: one trailing line feed, or carriage return and line feed, is not part of the value,
// and neither is the UTF-8 byte-order mark that some editors begin a file with.
FileReference ResolveSecretFileReference(const std::string& value);

}  // namespace vantry
