// Tab-aligned text: cells end at tabs, each column of a block of lines is as wide as its widest
// cell plus the padding, rounded up to the tab width, and padded with tabs. The text after the
// last tab of a line is not a cell. Nothing is produced before Flush.
#pragma once

#include <string>
#include <string_view>

namespace vantry {

class TabWriter {
 public:
  explicit TabWriter(int padding, int minWidth = 0, int tabWidth = 8)
      : padding_(padding), minWidth_(minWidth), tabWidth_(tabWidth) {}
  void Write(std::string_view text) { buffer_.append(text); }
  // Formats everything written so far and returns it; the writer is empty afterwards.
  std::string Flush();

 private:
  int padding_;
  int minWidth_;
  int tabWidth_;
  std::string buffer_;
};

}  // namespace vantry
