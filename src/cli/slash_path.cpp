#include "cli/slash_path.h"

#include <vector>

namespace vantry {

std::string CleanSlashPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  // Leading ".." elements of a relative path cannot be resolved and are kept.
  size_t fixed = 0;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > fixed) parts.pop_back();
      else if (!rooted) {
        parts.push_back(part);
        ++fixed;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinSlashPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return CleanSlashPath(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanSlashPath(joined);
}

}  // namespace vantry
