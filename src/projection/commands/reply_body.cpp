#include "projection/commands/reply_body.h"

#include "cli/required_options.h"
#include "web/client.h"
#include "web/json_table.h"
#include "web/url_origin.h"

namespace vantry::projections {

int ShowReplyBody(Ui& ui, const Config& config, const std::string& url, const std::string& failurePrefix) {
  Client client(config);
  auto response = client.PerformRequest({.method = "GET", .url = url});
  if (!response.ok()) {
    ui.Error(failurePrefix + WithoutUserInfo(url) + "\ndetails: " + response.message());
    return 1;
  }
  PrintRawBody(response->body);
  return 0;
}

int PartitionRead::Run(const std::vector<std::string>& args) {
  PartitionReadArguments arguments;
  FlagSet flags = NewFlagSet(word_);
  flags.String("name", &arguments.ProjectionName, "");
  flags.String("partition", &arguments.Partition, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOption(ui_, {"name", arguments.ProjectionName})) return 1;
  std::string url = config_.ServerUrl + "/projection/" + arguments.ProjectionName + "/" + word_;
  if (!arguments.Partition.empty()) url += "?partition=" + arguments.Partition;
  return ShowReplyBody(ui_, config_, url, failurePrefix_);
}

}  // namespace vantry::projections
