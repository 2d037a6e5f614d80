#include "utils/paths.h"

#include "cli/strings.h"
#include "dbformat/path.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vantry {

namespace path {

std::string clean(std::string_view p) { return dbformat::CleanPath(p); }

std::string join(std::string_view a, std::string_view b) { return dbformat::JoinPath(a, b); }

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return clean(p.substr(0, slash + 1));
}

}  // namespace path

bool IsChunk(std::string_view p) { return StartsWith(path::base(p), "chunk"); }

Status CheckPlainFileName(std::string_view name) {
  bool separator = name.find('/') != std::string_view::npos ||
                   name.find(platform::PathSeparator()) != std::string_view::npos;
  // A NUL would end the name early, so that two stored files would land in one local file.
  if (name.empty() || name == "." || name == ".." || separator || name.find('\0') != std::string_view::npos)
    return Status::Error(Format("refusing to write the stored file %s: its name is not a plain file name",
                                Quote(name).c_str()));
  // What the local file system cannot hold under this name (on Windows a device, a name it would
  // shorten, a stream).
  if (std::string problem = platform::FileNameProblem(name); !problem.empty())
    return Status::Error(Format("refusing to write the stored file %s: its name is not a plain file name (%s)",
                                Quote(name).c_str(), problem.c_str()));
  return Status::Ok();
}

}  // namespace vantry
