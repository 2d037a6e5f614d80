/*
 * Hashes chunk files on threads of their own while a copy runs, and hands back an error line for
 * each one that fails. Add queues a check, Advance reports how far the copy has come, and
 * startAllowed begins checks in the order they were added, within the limit of running_. next_
 * splits checks_ into started and not started, and Take marks what it has collected. A running
 * check holds its own copies and a shared Reach; the other members have no lock, so calls on one
 * object must not overlap.
 */
#include "admin/backup/chunk_checks.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "base/guarded_async.h"
#include "platform/files.h"
#include "utils/restore_check.h"

namespace vantry {

namespace {
constexpr size_t kReadSize = size_t(4) << 20;

// Whether reading the file will leave the disk free; false where that cannot be told.
bool likelyCached(const std::string& path) {
  auto file = platform::File::OpenRead(path);
  if (!file.ok()) return false;
  auto size = file->Size();
  return size.ok() && file->LikelyCached(*size);
}
}  // namespace

Status CheckChunkFile(const std::string& path) {
  auto file = platform::File::OpenRead(path);
  if (!file.ok()) return file.status();
  auto size = file->Size();
  if (!size.ok()) return size.status();
  // A chunk still being written has no hash to be checked against, and is not read.
  char tail[16] = {};
  if (*size < sizeof(tail)) return Status::Ok();
  auto got = file->ReadAt(tail, sizeof(tail), *size - sizeof(tail));
  if (!got.ok()) return got.status();
  if (std::all_of(tail, tail + *got, [](char c) { return c == 0; })) return Status::Ok();
  RestoreDigest digest;
  auto buffer = std::make_unique<char[]>(kReadSize);
  for (uint64_t offset = 0; offset < *size;) {
    auto n = file->ReadAt(buffer.get(), size_t(std::min<uint64_t>(kReadSize, *size - offset)), offset);
    if (!n.ok()) return n.status();
    // A file that became shorter after Size was asked ends the loop here, which would otherwise go
    // round for ever at the same offset.
    if (*n == 0) break;
    digest.Update(buffer.get(), *n);
    offset += *n;
  }
  return CheckFooterHash(digest);
}

ChunkChecks::ChunkChecks(size_t running) : running_(std::max<size_t>(1, running)) {}

void ChunkChecks::Reach::Set(size_t position) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the larger value keeps the position from moving back, whatever order the calls come
    // in.
    reached_ = std::max(reached_, position);
  }
  changed_.notify_all();
}

void ChunkChecks::Reach::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool ChunkChecks::Reach::WaitFor(size_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return reached_ >= position || stopped_; });
  // A position that was reached counts even after Stop; false means that the wait ended through
  // the stop alone.
  return reached_ >= position;
}

ChunkChecks::~ChunkChecks() {
  // Stop must come before the waits: a check blocked in WaitFor would never end, and neither would
  // this destructor. Deferred checks are passed over because waiting on one would run it here.
  reach_->Stop();
  for (Check& c : checks_)
    if (c.done.valid() && c.done.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) c.done.wait();
}

void ChunkChecks::Add(std::string path, std::string shownAs, size_t position, std::function<bool()> before) {
  byPath_[path] = checks_.size();
  // This reads path before the next line moves it away.
  const bool fromDisk = !likelyCached(path);
  checks_.push_back({std::move(path), std::move(shownAs), position, std::move(before), fromDisk, {}, false});
  startAllowed();
}

void ChunkChecks::Ensure(const std::string& path) {
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return;
  // Checks start in order, so the ones before it start with it.
  while (next_ <= it->second) start(checks_[next_++]);
  Check& check = checks_[it->second];
  // Waiting on a deferred future runs its check on the calling thread.
  if (!check.taken && check.done.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) check.done.wait();
}

void ChunkChecks::Advance(size_t position) {
  reached_ = std::max(reached_, position);
  reach_->Set(reached_);
  startAllowed();
}

void ChunkChecks::startAllowed() {
  size_t inFlight = 0;
  for (size_t i = 0; i < next_; ++i)
    if (!checks_[i].taken && checks_[i].done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++inFlight;
  // With running_ 2 and reached_ 5, checks at positions 5 and 6 may start but not 7, and at most
  // two that have not ended count at once.
  for (; next_ < checks_.size() && inFlight < running_ && checks_[next_].position < reached_ + running_; ++next_) {
    start(checks_[next_]);
    ++inFlight;
  }
}

void ChunkChecks::start(Check& pending) {
  // Where no thread is to be had, the check runs when it is waited for.
  pending.done = StartGuarded(
      [path = pending.path, before = std::move(pending.before), reach = reach_,
       waitFor = pending.fromDisk ? std::optional<size_t>(pending.position) : std::nullopt]() -> Status {
        if (before && !before()) return Status::Ok();
        if (waitFor && !reach->WaitFor(*waitFor)) return Status::Ok();
        return CheckChunkFile(path);
      },
      [](const std::string& reason) { return Status::Error(reason); });
}

std::vector<std::string> ChunkChecks::Take(bool wait) {
  if (wait) {
    // Half of SIZE_MAX lies past the positions of a run, yet leaves room to add running_ without
    // wrapping round.
    reached_ = SIZE_MAX / 2;
    reach_->Set(reached_);
  }
  std::vector<std::string> errors;
  for (size_t i = 0; i < checks_.size(); ++i) {
    Check& c = checks_[i];
    if (c.taken) continue;
    startAllowed();
    // The errors keep the order of the checks: one not started or not ended yet holds back those
    // after it.
    if (i >= next_) break;
    if (!wait && c.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
    c.taken = true;
    // When wait is set, get blocks until the check ends, or runs it here if it was deferred. The
    // slot it frees lets startAllowed begin the next one on the following turn.
    Status st = c.done.get();
    if (st.ok()) continue;
    if (st.kind() == StatusKind::Damaged)
      errors.push_back("[error] " + c.shownAs + " " + st.message());
    else
      errors.push_back("[error] " + c.shownAs + " could not be checked against the hash in its footer: " + st.message());
  }
  return errors;
}

}  // namespace vantry
