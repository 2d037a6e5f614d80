// projections new: creates and enables a projection from a query text or file.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "cli/command.h"

namespace vantry::projections {

struct NewArguments {
  std::string ProjectionName;
  std::string ProjectionType;
  std::string ProjectionQuery;
};

class New : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Create a new projection"; }
  int Run(const std::vector<std::string>& args) override;
};

// The -type letters and the word each puts into the request path; the shell completions offer the
// letters.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kProjectionTypes = {
    {{"c", "continuous"}, {"o", "onetime"}, {"t", "transient"}}};

// The word in the request path for a -type letter ("c", "o" or "t"); empty for anything else.
std::string ProjectionTypeWord(const std::string& type);

}  // namespace vantry::projections
