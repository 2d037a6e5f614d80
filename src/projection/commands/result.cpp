#include "projection/commands/result.h"

#include "cli/required_options.h"
#include "projection/commands/reply_body.h"

namespace vantry::projections {

std::string GetResult::Help() {
  return R"(Usage: result [options]
	Get the result of a projection
Options:
  -name                The projection name
  -partition           The partition of the result you are querying for)";
}

int GetResult::Run(const std::vector<std::string>& args) {
  ResultArguments arguments;
  FlagSet flags = NewFlagSet("result");
  flags.String("name", &arguments.ProjectionName, "");
  flags.String("partition", &arguments.Partition, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"name", arguments.ProjectionName})) return 1;
  std::string url = config_.ServerUrl + "/projection/" + arguments.ProjectionName + "/result";
  if (!arguments.Partition.empty()) url += "?partition=" + arguments.Partition;
  return ShowReplyBody(ui_, config_, url, "[error] failed to issue a result request to ");
}

}  // namespace vantry::projections
