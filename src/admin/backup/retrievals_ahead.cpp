#include "admin/backup/retrievals_ahead.h"

#include <chrono>

#include "utils/paths.h"

namespace vantry {

namespace {

// How often a waiting retrieveFile moves its progress display on.
constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

RetrievalsAhead::RetrievalsAhead(BackupDestination& store, std::vector<AheadFile> files,
                                 const cloud::RangedReadSettings& settings)
    : store_(store) {
  std::vector<int64_t> sizes;
  for (AheadFile& file : files) {
    Entry& entry = entries_.emplace_back();
    entry.target = path::join(file.localDirectory, path::base(file.identifier));
    byTarget_[{file.identifier, file.localDirectory}] = entries_.size() - 1;
    sizes.push_back(int64_t(file.size));
    entry.file = std::move(file);
  }
  reader_ = std::jthread([this, sizes = std::move(sizes), settings] {
    cloud::RangedReadCallbacks callbacks;
    callbacks.bytes = [this](size_t index, int64_t, const char* data, size_t size) { return bytes(index, data, size); };
    callbacks.done = [this](size_t index, const Status& status) { done(index, status); };
    auto fetch = [this](size_t index, int64_t offset, size_t length, const cloud::RangeWriter& write,
                        const std::function<void()>& restart) {
      if (stopping_.load()) return Status::Error("the restore no longer needs it");
      Entry& entry = entries_[index];
      if (!entry.checksumsPending.load())
        return store_.readStoredBytesTo(entry.file.identifier, uint64_t(offset), length, write, restart);
      RecordedFile learned;
      Status read = store_.readStoredBytesTo(entry.file.identifier, uint64_t(offset), length, write, restart, &learned);
      // Read once the object is done, which comes after this.
      if (read.ok() && entry.checksumsPending.exchange(false)) {
        std::lock_guard<std::mutex> lock(mutex_);
        entry.stored.value = learned.checksum;
      }
      return read;
    };
    cloud::ReadObjects(sizes, fetch, settings, callbacks);
  });
}

RetrievalsAhead::~RetrievalsAhead() { Stop(); }

// On the reader's threads, in the object's byte order.
bool RetrievalsAhead::bytes(size_t index, const char* data, size_t size) {
  if (stopping_.load()) return false;
  Entry& entry = entries_[index];
  if (!entry.made) {
    Result<platform::File> out = platform::File::Create(entry.target);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!out.ok()) {
      entry.written = out.status();
      return false;
    }
    entry.out = std::move(*out);
    entry.made = true;
    entry.sink = std::make_unique<BytesHandOff>([&entry](const char* bytes, size_t n) {
      entry.digest->Update(bytes, n);
      entry.written = entry.out->Write(bytes, n);
      return entry.written.ok();
    });
    changed_.notify_all();
  }
  entry.received += size;
  return entry.sink->Add(data, size);
}

void RetrievalsAhead::done(size_t index, const Status& status) {
  Entry& entry = entries_[index];
  // Every byte handed on is hashed and written before the file counts as read.
  const bool written = entry.made && entry.sink->Finish();
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty object is never read: the store's own copy makes it.
  entry.ok = status.ok() && written;
  entry.done = true;
  changed_.notify_all();
}

RetrievalsAhead::Taken RetrievalsAhead::Take(const std::string& identifier, const std::string& localDirectory,
                                             const std::function<void()>& announce,
                                             const std::function<void(uint64_t)>& arrived) {
  Taken taken;
  auto it = byTarget_.find({identifier, localDirectory});
  if (it == byTarget_.end()) return taken;
  Entry& entry = entries_[it->second];
  std::unique_lock<std::mutex> lock(mutex_);
  if (entry.taken || stopped_) return taken;
  entry.taken = true;
  changed_.wait(lock, [&] { return entry.made || entry.done; });
  if (!entry.made) return taken;
  taken.begun = true;
  lock.unlock();
  announce();
  lock.lock();
  uint64_t shown = 0;
  while (true) {
    const uint64_t now = entry.received.load();
    if (now > shown) {
      lock.unlock();
      arrived(now - shown);
      lock.lock();
      shown = now;
    }
    if (entry.done) break;
    changed_.wait_for(lock, kProgressInterval, [&] { return entry.done; });
  }
  if (!entry.ok) {
    // Closed first: Windows does not let the file be made again while it is open.
    (void)entry.out->Close();
    entry.out.reset();
    return taken;
  }
  taken.file = std::move(entry.out);
  entry.out.reset();
  taken.digest = std::move(entry.digest);
  taken.stored = entry.stored;
  return taken;
}

void RetrievalsAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  for (Entry& entry : entries_) {
    if (entry.taken || !entry.made) continue;
    if (entry.out) (void)entry.out->Close();
    entry.out.reset();
    (void)platform::RemoveFile(entry.target);
  }
}

Status RetrievalsAhead::Finish(const std::string& identifier, const std::string& localDirectory, Taken& taken,
                               const ExpectedFile& expected) {
  if (Status st = VerifyRestoredFile(identifier, *taken.digest, taken.stored, expected); !st.ok()) return st;
  if (Status st = taken.file->Sync(); !st.ok()) return st;
  if (Status st = taken.file->Close(); !st.ok()) return st;
  return platform::SyncDirectory(localDirectory);
}

}  // namespace vantry
