#include "cloud/azure/container_lease.h"

#include <algorithm>

#include "base/strings.h"
#include "base/uuid.h"
#include "cloud/service_time.h"
#include "platform/locks.h"
#include "platform/process.h"

namespace vantry::azure {

namespace {

constexpr const char* kHostKey = "vantryclilockhost";
constexpr const char* kPidKey = "vantryclilockpid";
constexpr const char* kStartedKey = "vantryclilockstarted";

bool ourKey(const std::string& name) { return name == kHostKey || name == kPidKey || name == kStartedKey; }

// Header values carry printable ASCII only.
std::string headerSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '_';
  return out;
}

class ContainerLease {
 public:
  ContainerLease(BlobClient& client, LeasedContainer container, std::string leaseId, StoreLog& log)
      : client_(client), container_(std::move(container)), leaseId_(std::move(leaseId)), log_(log) {}
  ContainerLease(const ContainerLease&) = delete;
  ContainerLease& operator=(const ContainerLease&) = delete;
  ~ContainerLease() {
    if (!leased_) return;
    // The run's own entries are removed first, while the lease still allows it.
    auto metadata = client_.GetContainerMetadata(container_.container);
    Status done = metadata.status();
    if (metadata.ok()) {
      std::erase_if(*metadata, [](const auto& entry) { return ourKey(entry.first); });
      done = client_.SetContainerMetadata(container_.container, *metadata, leaseId_);
    }
    Status released = client_.ReleaseContainerLease(container_.container, leaseId_);
    if (done.ok()) done = released;
    if (!released.ok())
      log_.Print(Format("[azure] could not release the lease of container %s, which blocks other runs for a minute: "
                        "%s\n",
                        container_.container.c_str(), released.message().c_str()));
  }

  // Ok with leased_ set, ok without it (the container is missing and stays so), or the refusal.
  Status Take(bool writing, int durationSeconds, const RunHolder& self, std::vector<std::string>* created) {
    auto cannot = [&](const Status& s) {
      // Refused credentials are what the operator has to mend, not the lock.
      if (s.kind() == StatusKind::AccessRefused)
        return Status::Error("access to " + container_.label + " was refused. details: " + s.message(), s.kind());
      return Status::Error(container_.label + " cannot be locked. details: " + s.message());
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto outcome = client_.AcquireContainerLease(container_.container, leaseId_, durationSeconds);
      if (!outcome.ok()) return cannot(outcome.status());
      if (*outcome == LeaseOutcome::Held) return refusal();
      if (*outcome == LeaseOutcome::Missing) {
        if (!writing) return Status::Ok();
        auto made = client_.CreateContainer(container_.container);
        if (!made.ok()) return cannot(made.status());
        if (*made && created) created->push_back(container_.container);
        continue;
      }
      leased_ = true;
      auto metadata = client_.GetContainerMetadata(container_.container);
      if (!metadata.ok()) return cannot(metadata.status());
      std::erase_if(*metadata, [](const auto& entry) { return ourKey(entry.first); });
      metadata->emplace_back(kHostKey, headerSafe(self.host));
      metadata->emplace_back(kPidKey, std::to_string(self.pid));
      metadata->emplace_back(kStartedKey, FormatIso8601(self.started));
      if (Status written = client_.SetContainerMetadata(container_.container, *metadata, leaseId_); !written.ok())
        return cannot(written);
      return Status::Ok();
    }
    return cannot(Status::Error("the container was removed as it was created"));
  }

  bool leased() const { return leased_; }

  Renewal::Outcome Renew() {
    auto renewed = client_.RenewContainerLease(container_.container, leaseId_);
    if (renewed.ok() && *renewed) return {};
    const std::string lost = "the lock of " + container_.label + " was lost while the run went on";
    if (!renewed.ok()) return {Status::Error(lost + ": " + renewed.message()), false};
    leased_ = false;
    return {Status::Error(lost + ": its lease ran out and another run took it"), true};
  }

 private:
  Status refusal() {
    auto metadata = client_.GetContainerMetadata(container_.container);
    RunHolder holder;
    if (metadata.ok()) {
      for (const auto& [name, value] : *metadata) {
        if (name == kHostKey) holder.host = value;
        if (name == kPidKey) holder.pid = std::atoll(value.c_str());
        if (name == kStartedKey) {
          std::optional<int64_t> started = ParseIso8601(value);
          holder.started = started ? *started : 0;
        }
      }
    }
    const std::string killed = "; the lease of a run that was killed ends within a minute";
    if (holder.pid <= 0)
      return Status::Error(container_.label +
                           " is in use by another run: its lease is held, by a client that does not name itself in "
                           "the container's metadata" + killed);
    return InUse(container_.label, holder, killed);
  }

  BlobClient& client_;
  LeasedContainer container_;
  std::string leaseId_;
  StoreLog& log_;
  bool leased_ = false;
};

}  // namespace

Result<std::unique_ptr<RunLock>> LeaseContainers(BlobClient& client, const std::vector<LeasedContainer>& containers,
                                                 bool writing, std::vector<std::string>* created, StoreLog& log,
                                                 LeaseTiming timing) {
  auto id = NewUuidV4();
  if (!id.ok()) return id.status();
  const RunHolder self{platform::CurrentProcessId(), platform::HostName(), platform::ProcessStartTime()};
  auto held = std::make_unique<RenewedLocks<ContainerLease>>();
  std::vector<std::string> seen;
  // The containers there are come first, so that a refused run has made none.
  std::vector<std::unique_ptr<ContainerLease>> missing;
  for (const LeasedContainer& c : containers) {
    if (std::find(seen.begin(), seen.end(), c.container) != seen.end()) continue;
    seen.push_back(c.container);
    auto lease = std::make_unique<ContainerLease>(client, c, *id, log);
    if (Status outcome = lease->Take(false, timing.durationSeconds, self, nullptr); !outcome.ok()) return outcome;
    if (lease->leased())
      held->locks.push_back(std::move(lease));
    else
      missing.push_back(std::move(lease));
  }
  for (auto& lease : missing) {
    if (!writing) break;
    if (Status outcome = lease->Take(true, timing.durationSeconds, self, created); !outcome.ok()) return outcome;
    if (lease->leased()) held->locks.push_back(std::move(lease));
  }
  held->StartRenewing(timing.renewEvery, std::chrono::seconds(timing.durationSeconds));
  return std::unique_ptr<RunLock>(std::move(held));
}

}  // namespace vantry::azure
