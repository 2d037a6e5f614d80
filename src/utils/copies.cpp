#include "utils/copies.h"

#include <cstring>

#include "platform/direct_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "utils/block_reader.h"
#include "utils/leftovers.h"
#include "utils/paths.h"

namespace vantry {

Result<PrivateCopy> CopyToTempDir(const std::string& location) {
  auto source = platform::DirectFile::OpenRead(location);
  if (!source.ok()) return Status::Error("failed to open source file: " + source.message());
  auto directory = CreatePrivateDirectory();
  if (!directory.ok()) return Status::Error("failed to create temporary directory: " + directory.message());
  std::string copyPath = path::join(directory->path, path::base(location));
  auto copy = platform::DirectFile::OpenWrite(copyPath);
  if (!copy.ok()) return Status::Error("failed to create temporary file: " + copy.message());
  auto size = source->Size();
  if (!size.ok()) return Status::Error("failed to get information from source file, " + size.message());
  const uint64_t total = *size;
  uint64_t copied = 0;
  if (total > 0) {
    BlockReader reader(*source, total);
    for (;;) {
      BlockReader::Block block = reader.Next();
      if (!block.status.ok()) return Status::Error("failed to read data from file to copy: " + block.status.message());
      // A block of zeros (a hole of the server's preallocated chunk, mostly) is not written:
      // the new file reads as zeros there, and its length is set at the end.
      if (block.size > 0 && !AllZero(block.data, block.size)) {
        // A partial final block goes out whole under direct access (the buffer holds zeros past
        // the data only if we clear them) and is cut back to the exact length below.
        if (block.size % platform::kDirectAlignment != 0) {
          size_t padded = (block.size + platform::kDirectAlignment - 1) / platform::kDirectAlignment *
                          platform::kDirectAlignment;
          memset(const_cast<char*>(block.data) + block.size, 0, padded - block.size);
        }
        Status written = copy->WriteFull(block.data, block.size, copied);
        if (!written.ok()) return written;
      }
      copied += block.size;
      if (copied == total) break;
      if (block.last) return Status::Error("unexpected end of file while copying data");
    }
  }
  Status cut = copy->Truncate(total);
  if (cut.ok()) cut = copy->Close();
  if (!cut.ok()) return Status::Error("failed to truncate temporary file: " + cut.message());
  return PrivateCopy{copyPath, std::move(directory->lock)};
}

Status CopyFile(const std::string& source, const std::string& target) {
  auto in = platform::File::OpenRead(source);
  if (!in.ok()) return in.status();
  auto out = platform::File::Create(target);
  if (!out.ok()) return out.status();
  auto size = in->Size();
  if (!size.ok()) return size.status();
  Status copied = platform::CopyContent(*in, *out, *size);
  if (!copied.ok()) return copied;
  Status synced = out->Sync();
  if (!synced.ok()) return synced;
  Status closed = out->Close();
  if (!closed.ok()) return closed;
  return platform::SyncDirectory(path::dir(target));
}

}  // namespace vantry
