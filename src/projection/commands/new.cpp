#include "projection/commands/new.h"

#include "cli/file_ref.h"
#include "cli/required_options.h"
#include "base/strings.h"
#include "web/client.h"

namespace vantry::projections {

std::string New::Help() {
  return R"(Usage: new [options]
	Create a new projection
Options:
  -name					The projection name
  -type					Type of projection ([o]netime, [c]ontinuous, [t]ransient)
  -query				The projection query (Prefix with @ to load from file. e.g. @projectionquery.json))";
}

std::string ProjectionTypeWord(const std::string& type) {
  for (const auto& [letter, word] : kProjectionTypes)
    if (type == letter) return std::string(word);
  return "";
}

int New::Run(const std::vector<std::string>& args) {
  NewArguments arguments;
  FlagSet flags = NewFlagSet("new");
  flags.String("name", &arguments.ProjectionName, "");
  flags.String("type", &arguments.ProjectionType, "");
  flags.String("query", &arguments.ProjectionQuery, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"name", arguments.ProjectionName},
                            {"type", arguments.ProjectionType},
                            {"query", arguments.ProjectionQuery}}))
    return 1;

  // The type is judged before the query file is touched.
  std::string word = ProjectionTypeWord(arguments.ProjectionType);
  if (word.empty()) {
    ui_.Error("The supplied projection type (" + arguments.ProjectionType +
              ") is not supported, please check that it's one of the supported types");
    ui_.Info(TrimSpace(Help()));
    return 1;
  }
  FileReference query = ResolveFileReference(arguments.ProjectionQuery);
  if (query.outcome == FileReference::Outcome::NotFound) {
    ui_.Error("The file that contains the projection query could not be found, please check that the supplied "
              "file path exists at " + query.path);
    return 1;
  }
  if (query.outcome == FileReference::Outcome::ReadError) {
    ui_.Error("Error reading " + query.path + ": " + query.error);
    return 1;
  }
  return RunSingleRequest(
      ui_, config_,
      {.name = "new projection", .method = "POST",
       .path = "/projections/" + word + "?name=" + arguments.ProjectionName + "&enabled=true",
       .body = query.value, .jsonBody = true, .accepted = {200, 201},
       .onRefused = [](Ui& ui, const HttpResponse& response) {
         if (!response.body.empty()) ui.Error("[error] Reason: " + response.body);
       }});
}

}  // namespace vantry::projections
