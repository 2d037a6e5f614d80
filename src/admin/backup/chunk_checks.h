// The check of the completed chunks a backup copies into a store that does not hash what it
// copies (the local store copies inside the kernel): each chunk's bytes are hashed from the
// source on threads of their own, a few files ahead of the copy, which then finds them in the
// system's cache, and compared with the hash in the chunk's footer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry {

// The footer check of the chunk file at path: ok for one that matches or is not completed, an
// error of kind Damaged (not naming the file) for one that does not match, another error when
// it cannot be read.
Status CheckChunkFile(const std::string& path);

class ChunkChecks {
 public:
  // At most `running` checks at a time, each no further ahead of the copy than that. A chunk that
  // was not in the system's cache when its check was added is hashed only once the copy has come
  // to it (its `before` runs ahead all the same), reading behind the copy what the copy brings
  // into the cache: reads ahead of the copy would make the disk serve several files at once,
  // which it does slower than one.
  explicit ChunkChecks(size_t running);
  ChunkChecks(const ChunkChecks&) = delete;
  ChunkChecks& operator=(const ChunkChecks&) = delete;
  // Waits for the checks that run; the others never start, nor the hashing of those still
  // waiting for the copy.
  ~ChunkChecks();

  // The check of the chunk read from path, named shownAs in its error; position is where the
  // copy of it comes in the run. before, when given, runs first on the check's thread, and the
  // chunk is hashed only when it answers true.
  void Add(std::string path, std::string shownAs, size_t position, std::function<bool()> before = nullptr);
  // The copy has reached position: checks up to `running` positions further may start.
  void Advance(size_t position);
  // Whether a check of the path was added.
  bool Has(const std::string& path) const { return byPath_.count(path) > 0; }
  // Makes sure that the check of the path has started, and runs it now where no thread could be
  // had for it, so that what its `before` hands on is there to be waited for.
  void Ensure(const std::string& path);
  // The error lines of the checks that have ended, each once, in the order they were added;
  // with wait, once every check has ended.
  std::vector<std::string> Take(bool wait);

 private:
  struct Check {
    std::string path, shownAs;
    size_t position;
    std::function<bool()> before;
    bool fromDisk;
    std::future<Status> done;
    bool taken = false;
  };
  // How far the copy has come, for the checks waiting for it on their threads.
  class Reach {
   public:
    void Set(size_t position);
    void Stop();
    // False once stopped before the copy came to the position.
    bool WaitFor(size_t position);

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t reached_ = 0;
    bool stopped_ = false;
  };
  void startAllowed();
  void start(Check& c);

  size_t running_;
  std::shared_ptr<Reach> reach_ = std::make_shared<Reach>();
  size_t reached_ = 0;
  size_t next_ = 0;  // the first check not started
  std::vector<Check> checks_;
  std::map<std::string, size_t> byPath_;
};

}  // namespace vantry
