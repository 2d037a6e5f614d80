#include "projection/commands/enable.h"

#include "cli/required_options.h"
#include "web/client.h"

namespace vantry::projections {

std::string Enable::Help() {
  return R"(Usage: enable [options]
	Enable a projection
Options:
  -name			             The projection name)";
}

int Enable::Run(const std::vector<std::string>& args) {
  EnableArguments arguments;
  FlagSet flags = NewFlagSet("enable");
  flags.String("name", &arguments.ProjectionName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"name", arguments.ProjectionName})) return 1;
  return RunSingleRequest(ui_, config_, {.name = "enable projection", .method = "POST",
                                         .path = "/projection/" + arguments.ProjectionName + "/command/enable",
                                         .jsonBody = true});
}

}  // namespace vantry::projections
