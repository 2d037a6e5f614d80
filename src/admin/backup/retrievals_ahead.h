// The files a restore from a cloud store is about to ask for, read ahead through the ranged
// reader (cloud/ranged_reader.h): several at once, large ones in parallel ranges, each written
// into its local file and hashed as its bytes arrive in order. The store's retrieveFile then
// only waits for its file, checks it and flushes it, while the next files are still coming.
//
// Nothing of it is shown: the store's retrieveFile prints its lines as a copy of its own would.
// A file whose reading failed is copied by the store the way it copies a file not read ahead,
// so that a failure says what it always said.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admin/backup/backup_destination.h"
#include "cloud/ranged_reader.h"
#include "platform/files.h"
#include "utils/bytes_hand_off.h"
#include "utils/restore_check.h"

namespace vantry {

class RetrievalsAhead {
 public:
  // The store's bytes come through its readStoredBytesTo, whose checksums it records with them.
  RetrievalsAhead(BackupDestination& store, std::vector<AheadFile> files, const cloud::RangedReadSettings& settings);
  RetrievalsAhead(const RetrievalsAhead&) = delete;
  RetrievalsAhead& operator=(const RetrievalsAhead&) = delete;
  ~RetrievalsAhead();

  // What became of one file read ahead, taken by the store's retrieveFile.
  struct Taken {
    // False: the file was not read ahead (or its file could not be made): nothing of it is written.
    bool begun = false;
    // Set when the file was read whole; otherwise the reading failed after the file was made.
    std::optional<platform::File> file;
    std::unique_ptr<RestoreDigest> digest;
    StoredChecksum stored{true, std::nullopt};
  };
  // Once the file (the identifier into the directory) has been made, announce is called; once
  // its reading is done, its outcome. arrived is told the bytes as they come, for the progress
  // display. A file is taken once.
  Taken Take(const std::string& identifier, const std::string& localDirectory, const std::function<void()>& announce,
             const std::function<void(uint64_t bytes)>& arrived);

  // Stops what is still read and removes the files made ahead that were not taken, so that the
  // directories hold what the restore's own copies wrote. Called again it does nothing.
  void Stop();

  // The restored file and its name in the directory reach the disk before the restore counts it
  // as done, after the checks of what was written.
  static Status Finish(const std::string& identifier, const std::string& localDirectory, Taken& taken,
                       const ExpectedFile& expected);

 private:
  struct Entry {
    AheadFile file;
    std::string target;
    std::optional<platform::File> out;
    bool made = false;          // the file exists (out was made)
    Status written;             // the first failure to make or write the file
    std::unique_ptr<RestoreDigest> digest = std::make_unique<RestoreDigest>();
    // Hashes and writes the bytes off the thread that receives them (once made).
    std::unique_ptr<BytesHandOff> sink;
    std::atomic<bool> checksumsPending{true};  // the first read whole brings them
    StoredChecksum stored{true, std::nullopt};  // guarded by mutex_
    std::atomic<uint64_t> received{0};
    // Guarded by mutex_.
    bool done = false;
    bool ok = false;
    bool taken = false;
  };

  bool bytes(size_t index, const char* data, size_t size);
  void done(size_t index, const Status& status);

  BackupDestination& store_;
  std::deque<Entry> entries_;  // stable addresses for the reader's threads
  std::map<std::pair<std::string, std::string>, size_t> byTarget_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::jthread reader_;
  bool stopped_ = false;
};

}  // namespace vantry
