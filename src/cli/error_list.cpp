#include "cli/error_list.h"

#include "base/strings.h"

namespace vantry {

std::string ErrorList::Text() const {
  if (errors_.size() == 1) return "1 error occurred:\n\t* " + errors_[0] + "\n\n";
  std::string out = Format("%zu errors occurred:\n\t", errors_.size());
  for (size_t i = 0; i < errors_.size(); ++i) {
    if (i) out += "\n\t";
    out += "* " + errors_[i];
  }
  return out + "\n\n";
}

}  // namespace vantry
