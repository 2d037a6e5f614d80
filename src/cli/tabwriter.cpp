#include "cli/tabwriter.h"

#include <functional>
#include <vector>

#include "base/strings.h"

namespace vantry {

namespace {
struct Cell {
  std::string text;
  int width = 0;
  bool htab = false;  // terminated by a tab (as opposed to a vertical tab)
};
using Line = std::vector<Cell>;

// Splits the text into lines of cells. Text between two 0xFF bytes is taken literally, and the
// two escape bytes do not count towards the width.
std::vector<Line> splitCells(std::string_view text) {
  std::vector<Line> lines(1);
  Cell cur;
  size_t escaped = 0;  // escape bytes in the current cell
  bool inEscape = false;
  auto finishCell = [&](bool htab) {
    cur.width = int(RuneCount(cur.text)) - int(escaped);
    cur.htab = htab;
    lines.back().push_back(std::move(cur));
    cur = Cell();
    escaped = 0;
  };
  for (char ch : text) {
    if (inEscape) {
      cur.text.push_back(ch);
      if (static_cast<unsigned char>(ch) == 0xFF) {
        inEscape = false;
        ++escaped;
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
        finishCell(ch == '\t');
        break;
      case '\n':
      case '\f':
        finishCell(false);
        lines.emplace_back();
        break;
      default:
        if (static_cast<unsigned char>(ch) == 0xFF) {
          inEscape = true;
          ++escaped;
        }
        cur.text.push_back(ch);
    }
  }
  if (!cur.text.empty()) finishCell(false);
  return lines;
}
}  // namespace

std::string TabWriter::Flush() {
  std::vector<Line> lines = splitCells(buffer_);
  buffer_.clear();
  std::string out;
  std::vector<int> widths;

  auto writePadding = [&](int textw, int cellw) {
    if (tabWidth_ == 0) return;
    cellw = (cellw + tabWidth_ - 1) / tabWidth_ * tabWidth_;
    int gap = cellw - textw;
    int tabs = (gap + tabWidth_ - 1) / tabWidth_;
    out.append(size_t(tabs > 0 ? tabs : 0), '\t');
  };
  auto writeLines = [&](size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines[i];
      for (size_t j = 0; j < line.size(); ++j) {
        const Cell& c = line[j];
        out += c.text;
        if (j < widths.size()) writePadding(c.width, widths[j]);
      }
      if (i + 1 < lines.size()) out.push_back('\n');
    }
  };
  std::function<void(size_t, size_t)> format = [&](size_t line0, size_t line1) {
    size_t column = widths.size();
    for (size_t cur = line0; cur < line1; ++cur) {
      if (column + 1 >= lines[cur].size()) continue;
      writeLines(line0, cur);
      line0 = cur;
      int width = minWidth_;
      for (; cur < line1; ++cur) {
        if (column + 1 >= lines[cur].size()) break;
        int w = lines[cur][column].width + padding_;
        if (w > width) width = w;
      }
      widths.push_back(width);
      format(line0, cur);
      widths.pop_back();
      line0 = cur;
      if (cur >= line1) break;
    }
    writeLines(line0, line1);
  };
  format(0, lines.size());
  return out;
}

}  // namespace vantry
