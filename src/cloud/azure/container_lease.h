// The lock a run holds on containers: a lease on each, of a minute, renewed by a thread while the
// run lasts and released at its end, so that a killed run blocks the containers for a minute at
// most. The container's metadata names the run that holds the lease (host, process, start), for
// the refusal of another run; the store's other metadata stays as it is.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "cloud/azure/blob_client.h"
#include "utils/run_lock.h"
#include "utils/store_output.h"

namespace vantry::azure {

struct LeasedContainer {
  std::string container;
  std::string label;  // how messages name it: "the backup container prod [azure]"
};

struct LeaseTiming {
  int durationSeconds = 60;
  std::chrono::milliseconds renewEvery{15000};
};

// Leases every container for this run, or refuses naming the run that holds one. A container
// that does not exist is created first when the run writes it (and added to created), and is not
// leased when the run only reads it. A lease that could not be released is told to log.
Result<std::unique_ptr<RunLock>> LeaseContainers(BlobClient& client, const std::vector<LeasedContainer>& containers,
                                                 bool writing, std::vector<std::string>* created, StoreLog& log,
                                                 LeaseTiming timing = {});

}  // namespace vantry::azure
