#include "projection/commands/restore_checkpoint.h"

#include "cli/logger.h"
#include "cli/required_options.h"
#include "base/uuid.h"
#include "projection/commands/checkpoint_page.h"
#include "web/client.h"

namespace vantry::projections {

std::string RestoreCheckpoint::Help() {
  return R"(Usage: restore_checkpoint [options]
	Restore a previous checkpoint for a projection
Options:
  -name					The projection name)";
}

int RestoreCheckpoint::Run(const std::vector<std::string>& args) {
  RestorePreviousCheckpointArguments arguments;
  FlagSet flags = NewFlagSet("restore_checkpoint");
  flags.String("name", &arguments.ProjectionName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"name", arguments.ProjectionName}})) return 1;

  std::string stream = config_.ServerUrl + "/streams/$projections-" + arguments.ProjectionName + "-checkpoint";
  Client client(config_);
  auto page = client.PerformRequest(
      {.method = "GET", .url = stream + "?embed=tryharder", .headers = {{"Accept", "application/vnd.vantry.atom+json"}}});
  if (!page.ok()) {
    ui_.Error("[error] failed to read projection checkpoints. details: " + page.message());
    return 1;
  }
  if (page->statusCode == 404) {
    LogLine("[info] the projection has no checkpoints");
    return 1;
  }
  if (page->statusCode != 200) {
    ui_.Error("[error] reading projections checkpoints failed. HTTP Status: " + page->status + "\n");
    return 1;
  }
  LogLine("[info] reading projection checkpoints request issued successfully");
  auto metaData = MetaDataToRestore(page->body);
  if (!metaData.ok()) {
    ui_.Error("[error] failed to parse checkpoints for the projection. details: " + metaData.message());
    return 1;
  }

  auto eventId = NewUuidV4();
  Status canSend = eventId.ok() ? ValidateUrl(EncodeUnsafeUrlBytes(stream)) : eventId.status();
  if (!canSend.ok()) {
    ui_.Error("[error] failed to create a new request to set the previous checkpoint. details: " + canSend.message());
    return 1;
  }
  auto written = client.PerformRequest({.method = "POST", .url = stream,
                                        .headers = {{"Content-Type", "application/vnd.vantry.events+json"}},
                                        .body = CheckpointEvents(*eventId, *metaData)});
  if (!written.ok()) {
    ui_.Error("[error] failed to set the previous checkpoint. details: " + written.message());
    return 1;
  }
  if (written->statusCode != 201) {
    ui_.Error("[error] Failed setting the previous checkpoint. HTTP Status: " + written->status + "\n");
    return 1;
  }
  LogLine("[info] previous checkpoint has been succesfully set.");
  return 0;
}

}  // namespace vantry::projections
