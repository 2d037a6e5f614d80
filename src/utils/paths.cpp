#include "utils/paths.h"

#include "base/strings.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vantry {

bool IsChunk(std::string_view p) { return StartsWith(path::base(p), "chunk"); }

Status CheckPlainFileName(std::string_view name) {
  const char separators[] = {'/', platform::PathSeparator()};
  if (!IsPlainFileName(name, std::string_view(separators, sizeof separators)))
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
