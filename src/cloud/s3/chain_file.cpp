#include "cloud/s3/chain_file.h"

#include "base/strings.h"
#include "platform/files.h"

namespace vantry::s3 {

Result<std::string> ReadChainFile(const std::string& path, const std::string& what, size_t maxBytes) {
  auto file = platform::File::OpenRead(path);
  if (!file.ok()) return Status::Error("cannot read the " + what + ": " + file.message());
  std::string data;
  char buffer[65536];
  while (true) {
    auto got = file->Read(buffer, sizeof buffer);
    if (!got.ok()) return Status::Error("cannot read the " + what + ": " + got.message());
    if (*got == 0) return data;
    // The count stops a device or a pipe too, which has no size to be judged by beforehand.
    if (data.size() + *got > maxBytes)
      return Status::Error(Format("the %s %s is larger than %zu MiB", what.c_str(), path.c_str(), maxBytes >> 20));
    data.append(buffer, *got);
  }
}

}  // namespace vantry::s3
