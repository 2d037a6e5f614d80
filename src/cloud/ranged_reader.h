// Reads whole stored objects through ranged GETs: several objects at once, and the parts of one
// object in parallel, yet each object's bytes reach its consumer exactly once and in order, so that
// it can hash or parse them as they arrive.
//
// Objects are opened in the order given, up to `concurrency` at a time, and each free slot goes to
// the open object that holds the fewest. A part that starts where the object's consumer stands is
// streamed to it as its bytes arrive, and needs no buffer: the rest of the object in one range
// while the objects not yet opened can keep every slot busy, else up to streamSize bytes;
// a part asked for ahead of that (when fewer objects than slots are left) is kept in one of at
// most `concurrency` buffers of partSize bytes, reused from part to part, until its turn. Memory
// thus stays within concurrency x partSize whatever the object sizes. Each object's parts are
// asked for from its first byte on, so its oldest part not yet delivered is always in flight and
// the reading is free of deadlock.
//
// The reader knows no store: `fetch` does one ranged read. A read that fails, or whose body comes
// short, is tried again up to maxRetries times with a pause that doubles, from the first byte its
// consumer has not had yet; a store's client may retry on its own beneath that, and tells so
// through restart.
//
// Threads: fetch and the callbacks run on the reader's worker threads. The callbacks of one
// object never run at the same time, and come in its byte order; those of different objects may
// run at the same time on different threads. ReadObjects returns once every object is done.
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
  int concurrency = 8;                      // ranges in flight at once (at least 1)
  int64_t partSize = int64_t(8) << 20;      // bytes of a range kept until its turn (at least 1)
  int64_t streamSize = int64_t(64) << 20;   // bytes of a range streamed to its consumer
  int maxRetries = 3;                       // further attempts of one range after a failed one
  std::chrono::milliseconds retryPause{200};
};

// Where the bytes of one ranged read go as they arrive; false aborts the read.
using RangeWriter = std::function<bool(const char* data, size_t size)>;

// Reads up to length bytes of object `object` from offset into write; restart is called whenever
// the store begins to send the range (again) from its first byte. The range comes short only
// where the object ends.
using RangeFetch = std::function<Status(size_t object, int64_t offset, size_t length, const RangeWriter& write,
                                        const std::function<void()>& restart)>;

struct RangedReadCallbacks {
  // Bytes of the object, the next in order. Returning false stops the object's reading (done
  // follows with the error "stopped by its consumer").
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
