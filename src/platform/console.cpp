#include <atomic>

#include "platform/console.h"

namespace vantry::platform {

namespace {
// A rendering is on standard output's last line, with no line feed after it yet.
std::atomic<bool> lineOpen{false};

// Whether the text starts a line of its own: a line feed, after the colour sequences that come
// first.
bool startsWithLineFeed(std::string_view text) {
  size_t at = 0;
  while (at + 1 < text.size() && text[at] == '\x1b' && text[at + 1] == '[') {
    size_t end = text.find('m', at + 2);
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
  return at < text.size() && text[at] == '\n';
}
}  // namespace

void WriteInPlace(std::string_view rendering) {
  // A redraw continues the line it opened.
  lineOpen = false;
  WriteAll(Stream::Out, rendering);
  lineOpen = true;
}

void EndLineLeftOpen(Stream stream, std::string_view text) {
  if (!lineOpen.load()) return;
  if (stream == Stream::Out && startsWithLineFeed(text)) {
    lineOpen = false;
    return;
  }
  if (lineOpen.exchange(false)) WriteAll(Stream::Out, "\n");
}

}  // namespace vantry::platform
