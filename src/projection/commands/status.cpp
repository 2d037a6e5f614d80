#include "projection/commands/status.h"

#include "cli/required_options.h"
#include "projection/commands/reply_body.h"

namespace vantry::projections {

std::string GetStatus::Help() {
  return R"(Usage: status [options]
	Get the status of a projection
Options:
  -name			             The projection name)";
}

int GetStatus::Run(const std::vector<std::string>& args) {
  StatusArguments arguments;
  FlagSet flags = NewFlagSet("status");
  flags.String("name", &arguments.ProjectionName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"name", arguments.ProjectionName})) return 1;
  return ShowReplyBody(ui_, config_, config_.ServerUrl + "/projection/" + arguments.ProjectionName,
                       "[error] failed to issue projection status request. ");
}

}  // namespace vantry::projections
