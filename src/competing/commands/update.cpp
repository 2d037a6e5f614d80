#include "competing/commands/update.h"

#include "cli/error_list.h"
#include "competing/commands/settings_request.h"

namespace vantry::competing {

std::string Update::Help() {
  return R"(Usage: update [options]
	Update an existing subscription
Options:
  -streamid             The stream to update the subscription on
  -subscription_name    The name of the subscription group to update
  -config               The settings to update the subscription with (Prefix with @ to load from file. e.g. @subscriptionConfig.json))";
}

int Update::Run(const std::vector<std::string>& args) {
  UpdateArguments arguments;
  FlagSet flags = NewFlagSet("update");
  flags.String("streamid", &arguments.StreamID, "");
  flags.String("subscription_name", &arguments.SubscriptionName, "");
  flags.String("config", &arguments.Config, "");
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.StreamID.empty()) errors.Add("streamid is a required field");
  if (arguments.SubscriptionName.empty()) errors.Add("subscription_name is a required field");
  if (arguments.Config.empty()) errors.Add("config is a required field");
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }
  return SendSettings(ui_, config_, {.verb = "update", .method = "POST", .accepted = {200},
                                     .stream = arguments.StreamID, .group = arguments.SubscriptionName,
                                     .settings = arguments.Config});
}

}  // namespace vantry::competing
