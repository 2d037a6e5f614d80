#include "platform/helper_process.h"

namespace vantry::platform {

Result<std::vector<std::string>> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return Status::Error("unterminated single quote");
      word.append(line, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      size_t position = i + 1;
      for (; position < line.size() && line[position] != '"'; ++position) {
        if (line[position] == '\\' && position + 1 < line.size() &&
            (line[position + 1] == '"' || line[position + 1] == '\\'))
          ++position;
        word.push_back(line[position]);
      }
      if (position >= line.size()) return Status::Error("unterminated double quote");
      i = position;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return Status::Error("no program named");
  return words;
}

std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 != 0) return std::to_string(duration.count()) + " ms";
  long long seconds = duration.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace vantry::platform
