// Option values that begin with "@" name a file whose bytes are the value.
#pragma once

#include <string>

namespace vantry {

struct FileReference {
  enum class Outcome { Value, NotFound, ReadError };
  Outcome outcome = Outcome::Value;
  std::string value;  // the resolved value
  std::string path;   // the file named after "@"
  std::string error;  // the read error's text
};

// A value without a leading "@" is returned unchanged.
FileReference ResolveFileReference(const std::string& value);

}  // namespace vantry
