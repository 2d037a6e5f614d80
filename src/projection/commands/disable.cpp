#include "projection/commands/disable.h"

#include "cli/required_options.h"
#include "web/client.h"

namespace vantry::projections {

std::string Disable::Help() {
  return R"(Usage: disable [options]
	Disable a projection
Options:
  -name			             The projection name)";
}

int Disable::Run(const std::vector<std::string>& args) {
  DisableArguments arguments;
  FlagSet flags = NewFlagSet("disable");
  flags.String("name", &arguments.ProjectionName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"name", arguments.ProjectionName})) return 1;
  return RunSingleRequest(ui_, config_, {.name = "disable projection", .method = "POST",
                                         .path = "/projection/" + arguments.ProjectionName + "/command/disable",
                                         .jsonBody = true});
}

}  // namespace vantry::projections
