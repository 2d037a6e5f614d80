/*
 * Sends new settings for an existing subscription with a POST. Run fills UpdateArguments from the
 * options, requires all three, and leaves the request and the messages about its outcome to
 * SendSettings, whose exit code becomes its own.
 */
#include "competing/commands/update.h"

#include "cli/required_options.h"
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

  // Unlike create, an update without -config is refused here, before a request is made.
  if (!RequireOptions(ui_, {{"streamid", arguments.StreamID},
                            {"subscription_name", arguments.SubscriptionName},
                            {"config", arguments.Config}}))
    return 1;
  // Only 200 counts as success; a 201 would be reported as a failed request.
  return SendSettings(ui_, config_, {.verb = "update", .method = "POST", .accepted = {200},
                                     .stream = arguments.StreamID, .group = arguments.SubscriptionName,
                                     .settings = arguments.Config});
}

}  // namespace vantry::competing
