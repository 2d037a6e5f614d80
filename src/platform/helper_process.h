// Runs a helper program and collects what it prints, for the credential helpers operators
// configure. No shell is involved: the command line is a program and its arguments.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry::platform {

struct CapturedRun {
  int exitCode = -1;            // the exit status; 128 + the signal's number when a signal ended it
  std::string out;              // standard output, at most the limit's bytes
  bool outputTooLarge = false;  // it printed more than the limit
};

// Splits a command line the way a POSIX shell splits words, without expanding anything: words
// are separated by blanks; single quotes keep everything up to the next single quote; double
// quotes keep everything up to the next double quote, where a backslash escapes a double quote
// or a backslash; outside quotes a backslash keeps the next character. An unterminated quote,
// or a line without a word, is an error.
Result<std::vector<std::string>> SplitCommandLine(const std::string& line);

// "60 seconds", "1 second" or "250 ms", for messages about a time limit.
std::string DurationText(std::chrono::milliseconds d);

// Runs the command line with its standard input and standard error connected to nothing, and
// returns its exit status and standard output. The output is read until it ends or the program
// has exited (what it started may keep the output open); output beyond maxOutput ends the program
// and everything it started in its group at once. A program that runs longer than the timeout
// is ended the same way, and that is an error. The line is split by SplitCommandLine on every
// system; a program named without a directory is looked up on PATH alone (on Windows also with
// ".exe" added), never in the current directory.
Result<CapturedRun> RunAndCapture(const std::string& commandLine, std::chrono::milliseconds timeout, size_t maxOutput);

}  // namespace vantry::platform
