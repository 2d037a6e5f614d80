// Reads whole stored objects through ranged GETs: the parts of one object are fetched in
// parallel, and several objects are read at once, yet each object's bytes reach its consumer
// exactly once and in order, so that it can hash or parse them as they arrive.
//
// Memory stays bounded whatever the object sizes: a part holds one of `concurrency` slots from
// the moment it is asked for until its consumer has had it, so at most concurrency x partSize
// bytes are held. Parts are asked for in one sequence (the objects in the order given, each from
// its first byte), which keeps the oldest part that is not yet delivered always in flight and the
// reading free of deadlock.
//
// The reader knows no store: `fetch` does one ranged read. A read that fails, or whose body comes
// short, is tried again up to maxRetries times with a pause that doubles; a store's client may
// retry on its own beneath that.
//
// Threads: fetch and the callbacks run on the reader's worker threads. The callbacks of one
// object never run at the same time, and come in its byte order; those of different objects may
// run at the same time on different threads. Read returns once every object is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry::cloud {

struct RangedReadSettings {
  int concurrency = 8;                  // parts in flight or waiting for their consumer (at least 1)
  int64_t partSize = int64_t(8) << 20;  // bytes of one ranged read (at least 1)
  int maxRetries = 3;                   // further attempts of one range after a failed one
  std::chrono::milliseconds retryPause{200};
};

// Up to length bytes of object `object` from offset; fewer only where the object ends.
using RangeFetch = std::function<Result<std::string>(size_t object, int64_t offset, size_t length)>;

struct RangedReadCallbacks {
  // One range of the object's bytes, the next in order. Returning false stops the object's reading
  // (done follows with the error "stopped by its consumer").
  std::function<bool(size_t object, int64_t offset, const char* data, size_t size)> bytes;
  // Once per object: after its last byte with an ok status, or with the failure that stopped it.
  std::function<void(size_t object, const Status& status)> done;
  // A range that is tried again, and why (for the operator); may be empty.
  std::function<void(size_t object, int64_t offset, const std::string& why, int retry)> retrying;
};

// Reads objects of the given sizes (as the listing gave them) from start to end.
void ReadObjects(const std::vector<int64_t>& sizes, const RangeFetch& fetch, const RangedReadSettings& settings,
                 const RangedReadCallbacks& callbacks);

}  // namespace vantry::cloud
