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
    auto n = file->Read(buffer, sizeof buffer);
    if (!n.ok()) return Status::Error("cannot read the " + what + ": " + n.message());
    if (*n == 0) return data;
    // The count stops a device or a pipe too, which has no size to be judged by beforehand.
    if (data.size() + *n > maxBytes)
      return Status::Error(Format("the %s %s is larger than %zu MiB", what.c_str(), path.c_str(), maxBytes >> 20));
    data.append(buffer, *n);
  }
}

}  // namespace vantry::s3
