#include "base/slash_path.h"

#include <vector>

namespace vantry {

namespace path {

std::string clean(std::string_view location) {
  const bool rooted = !location.empty() && location[0] == '/';
  std::vector<std::string_view> parts;
  // Leading ".." elements of a relative path cannot be resolved and are kept.
  size_t fixed = 0;
  for (size_t at = 0; at < location.size();) {
    size_t end = location.find('/', at);
    if (end == std::string_view::npos) end = location.size();
    std::string_view part = location.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > fixed) {
        parts.pop_back();
      } else if (!rooted) {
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

std::string join(std::string_view first, std::string_view body) {
  if (first.empty()) return clean(body);
  std::string joined(first);
  joined += '/';
  joined += body;
  return clean(joined);
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return clean(p.substr(0, slash + 1));
}

}  // namespace path

bool IsPlainFileName(std::string_view name, std::string_view separators) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos &&
         name.find_first_of(separators) == std::string_view::npos;
}

}  // namespace vantry
