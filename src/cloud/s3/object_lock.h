// The lock a run holds on key prefixes of a bucket: an object named kLockObjectName under each
// prefix, recording the run and when its lock expires. It is created with a conditional write
// ("If-None-Match: *") where the store honours one; where it does not, the run reads the object
// back after a pause, and whoever wrote last holds it. A thread renews it while the run lasts; a
// killed run's lock expires, and the next run replaces it. The stores leave the object out of
// their listings and never delete it with the files.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cloud/s3/s3_client.h"
#include "utils/run_lock.h"
#include "utils/store_output.h"

namespace vantry::s3 {

inline constexpr const char* kLockObjectName = ".vantry-cli-lock";

// Whether the key is a lock object's, under any prefix.
bool IsLockObjectKey(std::string_view key);

// What a lock object records of the run that holds it, its times by the service's clock.
struct LockRecord {
  std::string run;  // a random id of the run
  std::string host;
  int64_t pid = 0;
  int64_t started = 0;  // seconds since 1970 (UTC)
  int64_t expires = 0;
};
std::string EncodeLockRecord(const LockRecord& record);
std::optional<LockRecord> DecodeLockRecord(std::string_view text);

struct LockedPrefix {
  std::string prefix;
  std::string label;  // how messages name it: "the backup prefix db1 in bucket b [s3]"
};

struct LockTiming {
  std::chrono::seconds lifetime{600};
  // The pause before a lock written without a working condition is read back: longer than it takes
  // another run to write its own after it found none.
  std::chrono::milliseconds settle{1000};
};

// Takes the lock object of every prefix for this run, or refuses naming the run that holds one.
// A run that only reads the prefixes (writing false) and whose credentials may not write there
// goes on without holding the lock, once it has seen that no other run holds it. What becomes of
// another run's expired lock, and a lock that could not be removed, are told to log.
Result<std::unique_ptr<RunLock>> LockPrefixes(Client& client, const std::string& bucket,
                                              const std::vector<LockedPrefix>& prefixes, bool writing,
                                              StoreLog& log, LockTiming timing = {});

}  // namespace vantry::s3
