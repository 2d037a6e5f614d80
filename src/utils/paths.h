// The names of the files the backup subsystem stores.
#pragma once

#include <string_view>

#include "base/slash_path.h"
#include "base/status.h"

namespace vantry {

// True when base(path) begins with "chunk".
bool IsChunk(std::string_view path);

// A stored file's name that may be written into a local directory: not empty, ".", "..", and
// without a path separator of the platform (nor, on Windows, a drive colon).
Status CheckPlainFileName(std::string_view name);

}  // namespace vantry
