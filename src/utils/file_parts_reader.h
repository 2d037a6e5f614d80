// Cuts a file into the parts of a multipart upload and feeds them to a queue, each part in a
// buffer of its own so that several can be in flight at once.
#pragma once

#include <cstdint>

#include "cli/status.h"
#include "platform/transfer_file.h"
#include "utils/bounded_queue.h"

namespace vantry {

struct part {
  int64_t nr = 0;               // counted from 1 in file order
  platform::AlignedBuffer buff; // as long as the part size
  size_t size = 0;              // bytes of buff that belong to the part
};

class FilePartsReader {
 public:
  // The part size for a file: minPartSize, or above maxParts * minPartSize bytes the smallest
  // multiple of 4096 that keeps the count of parts within maxParts.
  static int64_t PartSize(int64_t fileSize, int64_t minPartSize, int64_t maxParts);

  // Runs on a thread of its own; closes the queue on every way out. A push refused because the
  // queue was closed by the consumers ends the reading without an error.
  void Read(platform::DirectReader& file, BoundedQueue<part>& queue);
  // Read once the reader has finished.
  const Status& Error() const { return err; }

  int64_t minPartSize = 5242880;
  int64_t maxParts = 10000;

 private:
  Status err;
};

}  // namespace vantry
