// The age after which an upload's leftovers count as abandoned. Ages are measured by the
// service's own clock (the Date of its answer, read with ParseHttpDate), so the local clock's
// errors do not matter.
#pragma once

#include <cstdint>

#include "base/time.h"

namespace vantry {

// An upload that is running sends a part or a block every few minutes at most (the transfers
// have low-speed limits and bounded retries); one untouched for a day was left by a run that
// was killed.
inline constexpr int64_t kAbandonedUploadSeconds = 24 * 3600;

}  // namespace vantry
