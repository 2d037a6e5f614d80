// Runs the built vantry-cli under strace (Debian's strace package) and answers questions about the
// system calls it made: which files and directories reached the disk before a given line was
// written, and how often a file was opened.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/run_cli.h"

namespace vantry::test {

struct TracedRun {
  RunResult result;
  std::vector<std::string> calls;  // the trace, one line per call
  std::string cwd;                 // the run's working directory, resolved

  // Paths (as the system resolves them) of the files and directories flushed with fsync or
  // fdatasync before the first write to standard output that contains `text`; every flush when
  // no such write came. A flushed file renamed afterwards (when rename is traced) counts under
  // its new name.
  std::set<std::string> FlushedBefore(const std::string& text) const;
  // How many opens of the path (resolved) succeeded.
  int Opens(const std::string& path) const;
};

// Every file and directory under dir, dir itself and the directory that holds it (where its own
// entry was created) that the run did not flush before the write containing `text`, relative to
// dir's parent; empty when all were.
std::vector<std::string> NotFlushedBefore(const TracedRun& run, const std::string& dir, const std::string& text);

// Empty when strace can trace here; otherwise why not (the test then skips).
std::string TraceUnavailable();

// Traces the listed system calls (with their descriptors' paths) of the run and its threads.
TracedRun RunTraced(const std::vector<std::string>& args, const std::string& syscalls, RunOptions options = {});

}  // namespace vantry::test

// Skips the test when strace cannot trace on this machine.
#define REQUIRE_STRACE()                                                                   \
  if (std::string why = ::vantry::test::TraceUnavailable(); !why.empty()) GTEST_SKIP() << why
