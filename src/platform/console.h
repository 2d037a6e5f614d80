// Console streams and the interrupt key, the parts of the terminal that differ between systems.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry::platform {

enum class Stream { Out, Err };

// Writes the whole text to the stream in as few system calls as the stream allows (one for
// anything that fits a pipe buffer), so lines written by several threads never interleave.
// Nothing is held back in a buffer: a pipe or a file has the text when this returns, as a
// terminal does, so that a long command piped into a log shows its lines as they come.
void WriteAll(Stream stream, std::string_view text);
// The same for an open file descriptor of the platform.
bool WriteAllFd(int fd, std::string_view text);

// Writes one rendering of a display that is redrawn in place (it starts with a carriage return)
// to standard output, leaving its line open. The next text that WriteAll writes, to either
// stream, ends that line first, unless it goes to standard output and starts with a line feed of
// its own: no message lands on the display's line.
void WriteInPlace(std::string_view rendering);
// What WriteAll does first, in both halves: ends a line that WriteInPlace left open.
void EndLineLeftOpen(Stream stream, std::string_view text);

// Whether the stream is a terminal (a console on Windows), where a display may be redrawn in
// place; a pipe or a file is not.
bool IsTerminal(Stream stream);

// Writes the prompt to standard output, then reads one line from standard input, up to and
// including a line feed, unless the interrupt key is pressed first. The interrupt is caught from
// before the prompt is written, so that a key pressed as soon as it shows is never missed.
// Returns the line with the line feed, or the error "interrupted" (of kind Interrupted), "EOF"
// (input ended before a line feed; the partial line is dropped) or a read error.
Result<std::string> ReadLineOrInterrupt(std::string_view prompt);

}  // namespace vantry::platform
