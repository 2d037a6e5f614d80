#include "projection/commands/delete.h"

#include "cli/required_options.h"
#include "web/client.h"

namespace vantry::projections {

std::string Delete::Help() {
  return R"(Usage: delete [options]
	Delete a projection
Options:
  -name                    The projection name
  -deletestatestream       Delete the State Stream 
  -deletecheckpointstream  Delete the Checkpoint Stream)";
}

int Delete::Run(const std::vector<std::string>& args) {
  DeleteArguments arguments;
  FlagSet flags = NewFlagSet("delete");
  flags.String("name", &arguments.ProjectionName, "");
  flags.Bool("deletestatestream", &arguments.DeleteStateStream, true);
  flags.Bool("deletecheckpointstream", &arguments.DeleteCheckpointStream, true);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"name", arguments.ProjectionName})) return 1;
  auto word = [](bool b) { return b ? "true" : "false"; };
  return RunSingleRequest(
      ui_, config_,
      {.name = "delete projection", .method = "DELETE",
       .path = "/projection/" + arguments.ProjectionName + "?deleteStateStream=" +
               word(arguments.DeleteStateStream) + "&deleteCheckpointStream=" +
               word(arguments.DeleteCheckpointStream),
       // The server's explanation is always shown, even when it is empty.
       .onRefused = [](Ui& ui, const HttpResponse& response) { ui.Error("[error] " + response.body); }});
}

}  // namespace vantry::projections
