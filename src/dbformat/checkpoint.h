// Checkpoint files: a signed 64-bit logical position in the first 8 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace vantry::dbformat {

inline constexpr const char* kWriterCheckpoint = "writer.chk";
inline constexpr const char* kChaserCheckpoint = "chaser.chk";
inline constexpr const char* kTruncateCheckpoint = "truncate.chk";

// The value; bytes a short file lacks are 0 and a failed read is not an error. The only error is
// a file that cannot be opened ("open PATH: reason").
Result<int64_t> ReadCheckpointFile(const std::string& path);

}  // namespace vantry::dbformat
