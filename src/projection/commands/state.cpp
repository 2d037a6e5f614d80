#include "projection/commands/state.h"

#include "cli/required_options.h"
#include "projection/commands/reply_body.h"

namespace vantry::projections {

std::string GetState::Help() {
  return R"(Usage: state [options]
	Get the state of a projection
Options:
  -name                  The projection name
  -partition             The partition of the state you are querying for)";
}

int GetState::Run(const std::vector<std::string>& args) {
  StateArguments arguments;
  FlagSet flags = NewFlagSet("state");
  flags.String("name", &arguments.ProjectionName, "");
  flags.String("partition", &arguments.Partition, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"name", arguments.ProjectionName})) return 1;
  std::string url = config_.ServerUrl + "/projection/" + arguments.ProjectionName + "/state";
  if (!arguments.Partition.empty()) url += "?partition=" + arguments.Partition;
  return ShowReplyBody(ui_, config_, url, "[error] failed to issue projection state request. ");
}

}  // namespace vantry::projections
